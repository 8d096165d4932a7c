// The standstill watch: notices when the agent's steps stop changing the
// screen, tells the model to try another way, and asks for a pause when the
// agent goes in circles. One watch per run of the model.
export type LookChange = "none" | "unknown" | "screen" | "detail";

/** Compares two look values ("CELLS:HASH"): the cells are one hex digit of brightness each. */
export function compareLooks(before: string | null | undefined, after: string | null | undefined): LookChange {
  if (!before || !after) return "unknown";
  if (before === after) return "none";
  const a = before.split(":", 1)[0];
  const b = after.split(":", 1)[0];
  if (a.length !== b.length) return "screen";
  let offByOne = 0;
  for (let i = 0; i < a.length; i += 1) {
    const diff = Math.abs(parseInt(a[i], 16) - parseInt(b[i], 16));
    if (Number.isNaN(diff)) {
      if (a[i] !== b[i]) return "screen";
      continue;
    }
    if (diff >= 2) return "screen";
    if (diff === 1) offByOne += 1;
  }
  return offByOne > 4 ? "screen" : "detail";
}

const SIGNATURE_FIELDS = ["text", "keys", "key", "window_id", "direction", "amount", "button"] as const;
const ROUNDED_FIELDS = ["x", "y", "to_x", "to_y"] as const;

/** The action, positions rounded to multiples of 20, then the other values as given. */
export function stepSignature(action: string, fields: Record<string, unknown>): string {
  const parts = [action];
  for (const name of ROUNDED_FIELDS) {
    const value = fields[name];
    if (typeof value === "number") parts.push(`${name}=${Math.round(value / 20) * 20}`);
  }
  for (const name of SIGNATURE_FIELDS) {
    if (fields[name] !== undefined) parts.push(`${name}=${String(fields[name])}`);
  }
  return parts.join(" ");
}

export interface StandstillWatch {
  token: string;
  idle: number;
  look: string | null;
  reason: string | null;
  signatures: string[];
}

export const STANDSTILL_LINE_AT = 3;
export const STANDSTILL_PAUSE_AT = 6;
const KEPT_SIGNATURES = 8;

export function newWatch(token: string, look: string | null = null): StandstillWatch {
  return { token, idle: 0, look, reason: null, signatures: [] };
}

export function resetWatch(watch: StandstillWatch, look: string | null): void {
  watch.idle = 0;
  watch.reason = null;
  watch.signatures = [];
  if (look) watch.look = look;
}

export interface NotedStep {
  action: string;
  fields: Record<string, unknown>;
  /** The first line of the error without "Error: ", or none. */
  error: string | null;
  /** The look value of the screenshot the step produced, if any. */
  look: string | null;
}

export type WatchVerdict = { kind: "quiet" } | { kind: "line"; line: string } | { kind: "pause"; sentence: string };

const firstLine = (text: string) => text.split("\n", 1)[0];

/** The error of an answer as the watch keeps it: its first line without the prefix. */
export function errorLine(text: string): string | null {
  return text.startsWith("Error:") ? firstLine(text).replace(/^Error:\s*/, "") : null;
}

/** Notes one step and says what the answer gets. */
export function noteStep(watch: StandstillWatch, step: NotedStep): WatchVerdict {
  if (step.action === "wait" && !step.error) return { kind: "quiet" };
  const signature = stepSignature(step.action, step.fields);
  const isLook = step.action === "screenshot" || step.action === "read_tree";
  const change = compareLooks(watch.look, step.look);
  if (step.look) watch.look = step.look;
  const repeated = watch.signatures.includes(signature);
  if (change === "screen") {
    watch.idle = step.error ? 1 : 0;
    watch.reason = step.error;
    watch.signatures = [signature];
  } else {
    if (step.error) {
      watch.idle += 1;
      watch.reason = step.error;
    } else if (isLook) {
      if (watch.idle > 0 && repeated && change !== "unknown") watch.idle += 1;
    } else if (change === "none" || (change === "detail" && repeated)) {
      watch.idle += 1;
    } else if (change === "detail") {
      watch.idle = 0;
      watch.reason = null;
    }
    watch.signatures = [...watch.signatures, signature].slice(-KEPT_SIGNATURES);
  }
  const reason = watch.reason ? ` Last reason: ${watch.reason}` : "";
  if (watch.idle >= STANDSTILL_PAUSE_AT) {
    const sentence = `The last ${watch.idle} steps changed nothing on the screen.${reason}`;
    resetWatch(watch, null);
    return { kind: "pause", sentence };
  }
  if (watch.idle >= STANDSTILL_LINE_AT) {
    return {
      kind: "line",
      line: `Standstill: the last ${watch.idle} steps changed nothing on the screen.${reason} Do not repeat them. Try a different way: use read_tree and act on the control by its number ("element"), use the keyboard instead of the mouse, or bring another window to the front with focus_window. If nothing works, stop and tell the user what is in the way. Velto AI pauses the task after 6 steps without effect.`,
    };
  }
  return { kind: "quiet" };
}
