// A timed wait that an abort signal can cut short.

/** The error a cut-short wait rejects with (name "AbortError"). */
export function abortError(): Error {
  return new DOMException("Aborted", "AbortError");
}

/** Waits `ms` milliseconds; rejects with an AbortError as soon as `signal` fires (or at once when it already has). */
export function abortableWait(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, Math.max(0, ms));
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}
