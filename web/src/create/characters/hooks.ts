// What the character flows add to a local run: the training tab's takeover,
// the character check, and the cancel of a chain or a training run.
import type { RenderHooks } from "../run/hooks";
import { cancelChain, checkCharacter } from "./character_chain";
import { cancelTraining, startTraining } from "./training_run";

export { generateWithCharacter } from "./character_chain";

/** Stops a character chain and a local training run, whichever runs. */
export function cancelCharacterRuns(): void {
  cancelChain();
  cancelTraining();
}

export const characterRenderHooks: Pick<RenderHooks, "startTraining" | "checkCharacter" | "cancelOthers"> = {
  startTraining,
  checkCharacter,
  cancelOthers: cancelCharacterRuns,
};
