// Runs one edit over a list of images, one after the other: waits for the
// cloud's pace, retries a throttled step twice, stops on a cloud stop reason,
// a cancel, a changed tab or mode, or the same error three times in a row.
// Pure over its callbacks, so every road can be driven by a test.

export type ItemStatus = "waiting" | "running" | "done" | "failed";
export type CloudStop = "credits" | "price" | "auth" | "throttle";
export type BatchStop = "cancelled" | "changed" | "repeated" | CloudStop;

export interface StepAnswer {
  made: number;
  error?: string | null;
  stop?: CloudStop | null;
  retryAfterMs?: number | null;
}

export interface BatchOutcome {
  total: number;
  done: number;
  failed: { name: string; error: string }[];
  notes: { name: string; error: string }[];
  /** Indexes of the items that did not run to an end (still waiting), in order. */
  pending: number[];
  /** Items still waiting (never started or put back). */
  left: number;
  stop: BatchStop | null;
  stopDetail: string | null;
}

export interface BatchCallbacks {
  runOne(index: number): Promise<StepAnswer>;
  cancelled(): boolean;
  /** False once the intent or the backend changed. */
  stillValid(): boolean;
  /** Waits for the cloud's pace; absent on the local lane. */
  pace?: () => Promise<void>;
  /** Waits `ms`; answers early when cancelled. */
  sleep(ms: number): Promise<void>;
  onProgress?(index: number, statuses: readonly ItemStatus[]): void;
}

export const REPEAT_LIMIT = 3;
export const THROTTLE_RETRIES = 2;
export const NO_RESULT_TEXT = "No result came back.";

export function throttleWaitMs(retryAfterMs: number | null | undefined): number {
  const asked = typeof retryAfterMs === "number" && Number.isFinite(retryAfterMs) && retryAfterMs > 0 ? retryAfterMs : 5000;
  return Math.min(60_000, Math.max(1000, asked));
}

export async function runBatch(names: readonly string[], cb: BatchCallbacks): Promise<BatchOutcome> {
  const total = names.length;
  const statuses: ItemStatus[] = names.map(() => "waiting");
  const failed: BatchOutcome["failed"] = [];
  const notes: BatchOutcome["notes"] = [];
  let stop: BatchStop | null = null;
  let stopDetail: string | null = null;
  let lastError: string | null = null;
  let streak = 0;
  const report = (index: number) => cb.onProgress?.(index, [...statuses]);

  for (let index = 0; index < total; index++) {
    if (cb.cancelled()) {
      stop = "cancelled";
      break;
    }
    if (!cb.stillValid()) {
      stop = "changed";
      break;
    }
    if (cb.pace) {
      await cb.pace();
      if (cb.cancelled()) {
        stop = "cancelled";
        break;
      }
    }
    statuses[index] = "running";
    report(index);
    let answer = await cb.runOne(index);
    for (let retry = 0; retry < THROTTLE_RETRIES && answer.stop === "throttle" && answer.made <= 0 && !cb.cancelled(); retry++) {
      await cb.sleep(throttleWaitMs(answer.retryAfterMs));
      if (cb.cancelled()) break;
      answer = await cb.runOne(index);
    }
    const error = answer.error ? String(answer.error) : "";
    if (answer.made > 0) {
      statuses[index] = "done";
      if (error) notes.push({ name: names[index]!, error });
      streak = 0;
      lastError = null;
    } else if (cb.cancelled()) {
      statuses[index] = "waiting";
      stop = "cancelled";
    } else if (answer.stop) {
      statuses[index] = "waiting";
      stop = answer.stop;
      stopDetail = error || null;
    } else {
      const text = error || NO_RESULT_TEXT;
      statuses[index] = "failed";
      failed.push({ name: names[index]!, error: text });
      streak = text === lastError ? streak + 1 : 1;
      lastError = text;
    }
    report(index);
    if (stop) break;
    if (streak >= REPEAT_LIMIT && index < total - 1) {
      stop = "repeated";
      stopDetail = lastError;
      break;
    }
  }

  // Failed items have had their run; what stays for the next Create is what never ran to an end.
  const pending = statuses.flatMap((status, index) => (status === "waiting" ? [index] : []));
  return {
    total,
    done: statuses.filter((s) => s === "done").length,
    failed,
    notes,
    pending,
    left: pending.length,
    stop,
    stopDetail,
  };
}
