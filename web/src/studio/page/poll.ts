// Waiting for a service's task: ask at an interval until it finishes, with
// progress as the elapsed share of the limit.
export const DEFAULT_POLL_MS = 3000;
export const DEFAULT_POLL_LIMIT_MS = 25 * 60_000;
export const TOO_LONG = "Took too long. Check the service dashboard.";

export interface PollOptions<T> {
  /** One look at the task: a value when finished, undefined while it runs; throws when it failed. */
  check(): Promise<T | undefined>;
  intervalMs?: number;
  limitMs?: number;
  onProgress?(percent: number): void;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export function elapsedProgress(elapsedMs: number, limitMs: number): number {
  return Math.min(95, Math.max(3, Math.round((elapsedMs / limitMs) * 100)));
}

export async function poll<T>(options: PollOptions<T>): Promise<T> {
  const interval = options.intervalMs ?? DEFAULT_POLL_MS;
  const limit = options.limitMs ?? DEFAULT_POLL_LIMIT_MS;
  const now = options.now ?? Date.now;
  const sleep = options.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
  const start = now();
  for (;;) {
    await sleep(interval);
    const value = await options.check();
    if (value !== undefined) return value;
    const elapsed = now() - start;
    if (elapsed >= limit) throw new Error(TOO_LONG);
    options.onProgress?.(elapsedProgress(elapsed, limit));
  }
}
