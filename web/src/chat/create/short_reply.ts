// Short replies to a pending order: "ok." approves, "stop" stops or
// declines. Anything longer, or any other word, goes to the model.
import type { OrderState } from "../../cloud/orders";

export const SHORT_REPLY_MAX = 16;

export const APPROVAL_WORDS: ReadonlySet<string> = new Set([
  "yes", "y", "yep", "yeah", "ja", "jo", "jep", "go", "los", "ok", "okay", "start", "mach", "do it", "go ahead", "yes please",
  "ja bitte", "los gehts", "los geht's", "leg los", "mach das", "starten", "start it", "approve", "approved", "confirm", "si", "oui",
]);

export const STOP_WORDS: ReadonlySet<string> = new Set(["stop", "stopp", "cancel", "abbrechen", "halt", "abort", "stop it"]);

export type ShortReplyAction = "approve" | "approveDifference" | "stop" | "decline";

/** The reply as compared: lower case, no trailing dots, "!" or blanks, single spaces; null when too long. */
export function normaliseShortReply(text: string): string | null {
  const clean = text.toLowerCase().replace(/\s+/g, " ").trim().replace(/[.!\s]+$/, "");
  return clean && clean.length <= SHORT_REPLY_MAX ? clean : null;
}

export function shortReplyAction(text: string, state: OrderState | undefined): ShortReplyAction | null {
  const reply = normaliseShortReply(text);
  if (reply === null || !state) return null;
  if (APPROVAL_WORDS.has(reply)) {
    if (state === "awaiting") return "approve";
    if (state === "repricing") return "approveDifference";
  }
  if (STOP_WORDS.has(reply)) {
    if (state === "running") return "stop";
    if (state === "awaiting") return "decline";
  }
  return null;
}
