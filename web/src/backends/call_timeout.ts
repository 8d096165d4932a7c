// Time limits for calls to local servers: an error type for a call that ran
// into its limit, and a helper that runs a call under a limit and a caller's
// signal at once.

export class CallTimeoutError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CallTimeoutError";
  }
}

/** Grace added to request time-outs so the server's own limit fires first. */
export const REQUEST_GRACE_MS = 5_000;

/**
 * Runs `call` with a signal that aborts when `limitMs` passes or the caller's
 * signal aborts. When the limit (not the caller) ended the call the rejection
 * is a `LimitReached`, so the caller can raise its own time-out error.
 */
export async function withLimit<T>(limitMs: number, signal: AbortSignal | undefined, call: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, limitMs);
  const onAbort = () => controller.abort();
  if (signal?.aborted) controller.abort();
  signal?.addEventListener("abort", onAbort);
  try {
    return await call(controller.signal);
  } catch (error) {
    if (timedOut && !signal?.aborted) throw new LimitReached(limitMs);
    throw error;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

/** Raised by `withLimit` when the limit (not the caller) ended the call. */
export class LimitReached extends Error {
  constructor(readonly limitMs: number) {
    super(`ran into its limit of ${limitMs} ms`);
    this.name = "LimitReached";
  }
}

/** "<N> minutes" text of a limit: N = limit / 60,000 rounded. */
export function limitMinutes(limitMs: number): number {
  return Math.round(limitMs / 60_000);
}
