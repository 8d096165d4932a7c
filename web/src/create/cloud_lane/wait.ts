// Waiting for cloud jobs: one job with its queue and render words, or the
// jobs of a split run polled together, each success going to the gallery at
// once and the closing sentences gathered for the end.
import { RENDER_TIMED_OUT_TEXT, errorMessage, POLLING_ABORTED_TEXT } from "../../cloud/errors";
import { pollJob, type CloudJob, type PollOptions } from "../../cloud/jobs";
import * as T from "./texts";

export const MINUTE_MS = 60_000;

export interface WaitContext {
  signal: AbortSignal;
  timeoutMs: number;
  /** The stage word while a job renders ("Rendering in the cloud…"). */
  stage: string;
  /** Other words for one job's wait than the queue text and the stage word with its seconds. */
  queuedText?: (seconds: number) => string;
  runningText?: (seconds: number) => string;
  now?: () => number;
  progress(value: number, text: string): void;
  phase(phase: "queued" | "sampling"): void;
  poll?: (id: string, options: PollOptions) => Promise<CloudJob>;
}

export function stageWord(op: string): string {
  if (op === "lora-train") return "Training your character…";
  if (op === "music") return "Composing…";
  if (op === "tts") return "Generating the voice…";
  if (op === "lipsync") return "Syncing the performance…";
  if (op === "extend") return "Extending the clip…";
  if (op === "motion") return "Transferring the motion…";
  return "Rendering in the cloud…";
}

/** 45 minutes for video and training, 15 otherwise. */
export function waitLimitMs(kind: string, op: string): number {
  return kind === "video" || op === "lora-train" ? 45 * MINUTE_MS : 15 * MINUTE_MS;
}

function clock(context: WaitContext): () => number {
  const now = context.now ?? Date.now;
  const start = now();
  return () => Math.max(0, Math.round((now() - start) / 1000));
}

/** Follows one job to its end; the queue and render words tick with its seconds. */
export async function waitForJob(id: string, context: WaitContext): Promise<CloudJob> {
  const seconds = clock(context);
  const poll = context.poll ?? pollJob;
  return poll(id, {
    signal: context.signal,
    timeoutMs: context.timeoutMs,
    onTick: (job) => {
      const s = seconds();
      if (job.status === "queued") {
        context.phase("queued");
        context.progress(15, (context.queuedText ?? T.waitingForGpuText)(s));
      } else if (job.status === "running") {
        context.phase("sampling");
        context.progress(Math.min(90, 20 + s), context.runningText ? context.runningText(s) : context.stage + " " + s + "s");
      }
    },
  });
}

export interface SplitOutcome {
  succeeded: CloudJob[];
  failed: CloudJob[];
  timedOut: boolean;
  aborted: boolean;
}

/** Polls the jobs of a split run together; `onSuccess` runs for each finished image as it lands. */
export async function waitForJobs(ids: string[], context: WaitContext, onSuccess: (job: CloudJob, index: number) => void): Promise<SplitOutcome> {
  const seconds = clock(context);
  const poll = context.poll ?? pollJob;
  const total = ids.length;
  const finals = new Map<string, CloudJob>();
  const show = () => {
    const s = seconds();
    const finished = finals.size;
    context.progress(
      Math.min(90, Math.max(20 + (70 * finished) / total, 20 + s)),
      context.stage + " " + finished + " of " + total + " done, " + s + "s",
    );
  };
  const outcome: SplitOutcome = { succeeded: [], failed: [], timedOut: false, aborted: false };
  await Promise.all(
    ids.map(async (id, index) => {
      try {
        const job = await poll(id, {
          signal: context.signal,
          timeoutMs: context.timeoutMs,
          onTick: (tick) => {
            if (tick.status === "running") context.phase("sampling");
            show();
          },
        });
        finals.set(id, job);
        if (job.status === "succeeded" && job.result_url) {
          outcome.succeeded.push(job);
          onSuccess(job, index);
        } else if (job.status !== "canceled") {
          outcome.failed.push(job);
        }
        show();
      } catch (error) {
        const text = errorMessage(error);
        if (text === RENDER_TIMED_OUT_TEXT) outcome.timedOut = true;
        else if (text === POLLING_ABORTED_TEXT || context.signal.aborted) outcome.aborted = true;
        else outcome.failed.push({ id, status: "failed", error: text });
      }
    }),
  );
  return outcome;
}

/** The closing sentences of a split run, joined; empty when all went well. */
export function splitRunSentences(outcome: SplitOutcome, total: number, stop: { stopped?: string; requested?: number } = {}): string {
  const sentences: string[] = [];
  if (outcome.failed.length) {
    const first = outcome.failed.find((job) => typeof job.error === "string" && job.error)?.error;
    sentences.push(outcome.failed.length + " of " + total + " images failed" + (first ? ": " + first : "") + ". Failed images are refunded.");
  }
  if (outcome.timedOut) sentences.push(T.someStillRenderingText());
  if (stop.stopped) {
    const rest =
      stop.stopped === "credits_exhausted" ? "There were not enough Velta-Cores for the rest." : "The rest could not be prepared. Nothing was charged for them.";
    sentences.push("Started " + total + " of " + (stop.requested ?? total) + " images. " + rest);
  }
  return sentences.join(" ");
}
