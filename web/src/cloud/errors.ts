// The one error type of every call to the maker's cloud, and the price-change
// error a job submission raises when the run got dearer or cheaper.
export interface CloudJobErrorFields {
  status?: number;
  code?: string;
  retryAfterMs?: number;
  credits?: number;
  cause?: unknown;
}

export class CloudJobError extends Error {
  readonly status: number;
  readonly code?: string;
  readonly retryAfterMs?: number;
  readonly credits?: number;
  override readonly cause?: unknown;

  constructor(message: string, fields: CloudJobErrorFields = {}) {
    super(message);
    this.name = "CloudJobError";
    this.status = fields.status ?? 0;
    if (fields.code !== undefined) this.code = fields.code;
    if (fields.retryAfterMs !== undefined) this.retryAfterMs = fields.retryAfterMs;
    if (fields.credits !== undefined) this.credits = fields.credits;
    if (fields.cause !== undefined) this.cause = fields.cause;
  }
}

export class QuoteChangedError extends CloudJobError {
  override readonly credits: number;
  constructor(message: string, credits: number, cause?: unknown) {
    super(message, { status: 409, code: "quote_changed", credits, cause });
    this.name = "QuoteChangedError";
    this.credits = credits;
  }
}

export const NOT_SIGNED_IN_TEXT = "not signed in";
export const CLOUD_TIMEOUT_TEXT = "the cloud did not answer in time";
export const CLOUD_UNREACHABLE_TEXT =
  "Could not reach the Velto Cloud server. This can happen right after an app update while the server catches up, try again in a moment, or check for a newer version.";
export const SESSION_UNREACHABLE_TEXT = "Velto Cloud unreachable. Check your connection.";
export const POLLING_ABORTED_TEXT = "polling aborted";
export const RENDER_TIMED_OUT_TEXT = "render timed out";

export function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}
