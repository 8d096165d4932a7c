// LM Studio's failures as errors with sentences a user can read.
import { CallTimeoutError } from "../call_timeout";

export class LmStudioTimeoutError extends CallTimeoutError {
  constructor(message: string) {
    super(message);
    this.name = "LmStudioTimeoutError";
  }
}

export class LmStudioSwitchError extends Error {
  constructor(
    message: string,
    readonly reason: string,
  ) {
    super(message);
    this.name = "LmStudioSwitchError";
  }
}

const REASON_LIMIT = 240;

/** A failure text from LM Studio's tool cleaned for display ("no reason given" when empty). */
export function cleanLmStudioReason(text: unknown): string {
  let reason = String(text ?? "")
    // eslint-disable-next-line no-control-regex
    .replace(/\x1b\[[0-9;?]*[A-Za-z]/g, "")
    .trim()
    .replace(/^(?:spawn\s+)?lms\s+(?:load|unload)(?:\s+failed)?:\s*/i, "")
    .replace(/\s+/g, " ")
    .trim();
  if (reason.length > REASON_LIMIT) reason = reason.slice(0, REASON_LIMIT) + "...";
  return reason || "no reason given";
}
