// The rules behind the agent sections' fields and texts.

/** The typed whole number of a count field: its leading digits, anything else 0; never below 0. */
export function wholeCount(text: string): number {
  const digits = /^\s*(\d+)/.exec(text);
  return digits ? Number(digits[1]) : 0;
}

export const SCREEN_MODEL_BETA =
  "Beta: in our test on Windows it finished a simple typing task in 1 of 3 runs.";

export const CLOUD_SCREEN_MODEL_HINT =
  "It gets the screenshots and picks each click. The pictures of your screen go to Velto Cloud for that.";

/** Whether a local screen model wants the "16 GB+" tag on this card. */
export function needsBigCard(graphicsGb: number | null): boolean {
  return graphicsGb === null || graphicsGb < 16;
}

/** How a second local model fits next to the chat model on this card. */
export function screenModelFitText(graphicsGb: number | null): string {
  if (graphicsGb === null) {
    return "Recommended from 16 GB of graphics memory, or next to a small chat model. With less, Velto AI swaps the two models for every task, and each swap takes about 20 seconds.";
  }
  if (graphicsGb < 16) {
    return `On your ${graphicsGb} GB card this model and a 9B chat model do not fit together. Velto AI swaps them for every task, and each swap takes about 20 seconds. "Same as the chat model" is faster here.`;
  }
  return `Your ${graphicsGb} GB card holds it next to a 9B chat model, so nothing has to be swapped.`;
}

/** null while the screen test runs. */
export type ScreenSight = { sees: boolean; treeAvailable: boolean } | null;

/** The hint under the screen-model list when the chat model itself looks at the screen. */
export function chatModelScreenHint(displayName: string | null, sight: ScreenSight, holo: boolean): string {
  if (!displayName) return "No chat model is selected.";
  let text: string;
  if (sight === null) text = `${displayName} is the chat model.`;
  else if (sight.sees) text = `${displayName} works with pictures of the screen.`;
  else if (!sight.treeAvailable) text = `${displayName} cannot see the screen on this system.`;
  else text = `${displayName} works from the list of buttons and fields of the window in front, without a picture.`;
  return holo ? `${text} ${SCREEN_MODEL_BETA}` : text;
}

/** The repo-map slider's value kept whole and between 1 and 200. */
export function repoMapLimit(value: number): number {
  if (!Number.isFinite(value)) return 20;
  return Math.min(200, Math.max(1, Math.round(value)));
}
