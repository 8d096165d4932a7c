// How a failed cloud run reads: the sentence for the user and the stop reason
// the batch runner reads once before it decides whether to go on.
import { CloudJobError, POLLING_ABORTED_TEXT, RENDER_TIMED_OUT_TEXT, errorMessage } from "../../cloud/errors";
import * as T from "./texts";

export type CloudStop = "credits" | "price" | "auth" | "throttle";

export interface CloudStopRecord {
  stop: CloudStop;
  error?: string;
  retryAfterMs?: number;
}

export interface RunErrorReading {
  /** Empty for an aborted wait, which says nothing. */
  text: string;
  stop?: CloudStop;
  retryAfterMs?: number;
  /** The new price of a price change. */
  credits?: number;
}

const CREDIT_CODES: Record<string, string> = {
  credits_exhausted: T.OUT_OF_CREDITS_TEXT,
  video_budget_exhausted: T.VIDEO_BUDGET_TEXT,
  trainings_exhausted: T.TRAININGS_USED_TEXT,
};

function isAbort(error: unknown): boolean {
  return (error instanceof DOMException && error.name === "AbortError") || errorMessage(error) === POLLING_ABORTED_TEXT;
}

export function readRunError(error: unknown): RunErrorReading {
  if (isAbort(error)) return { text: "" };
  const cloud = error instanceof CloudJobError ? error : null;
  if (cloud?.status === 409 && cloud.code === "quote_changed" && typeof cloud.credits === "number") {
    return { text: T.priceChangedText(cloud.credits), stop: "price", credits: cloud.credits };
  }
  if (cloud?.status === 429) {
    const known = cloud.code ? CREDIT_CODES[cloud.code] : undefined;
    if (known) return { text: known, stop: "credits" };
    const wait = cloud.retryAfterMs;
    if (typeof wait === "number" && wait > 0) return { text: T.throttleWaitText(wait), stop: "throttle", retryAfterMs: wait };
    return { text: T.THROTTLE_MOMENT_TEXT, stop: "throttle" };
  }
  if (cloud?.status === 401) return { text: T.SIGN_IN_TEXT, stop: "auth" };
  if (errorMessage(error) === RENDER_TIMED_OUT_TEXT) return { text: T.stillRenderingText() };
  return { text: errorMessage(error) };
}

let lastStop: CloudStopRecord | null = null;

export function rememberStop(record: CloudStopRecord | null): void {
  lastStop = record;
}

/** The stop reason of the last cloud run, read once (the batch runner's view of it). */
export const cloudStopSource = {
  read(): CloudStopRecord | null {
    const record = lastStop;
    lastStop = null;
    return record;
  },
  clear(): void {
    lastStop = null;
  },
};
