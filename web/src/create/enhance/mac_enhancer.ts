// The prompt enhancer on a Mac: one `mlx_enhance_prompt` run under its own run
// id, cancelled through `mlx_generate_cancel` when the render is stopped.
import { callMacCommand } from "../../mac/mac_command";
import { readEnhancerAnswer, type EnhancerAnswer, type EnhancerMode } from "../catalogue/enhancer";

export interface MacEnhancerJob {
  /** The installed Mac enhancer model. */
  model: string;
  mode: EnhancerMode;
  prompt: string;
  /** Staged input paths of an edit. */
  images: string[];
  seed: number;
}

const ABORT_CHECK_MS = 1_000;
let runCounter = 0;

export function enhancerRunId(now: number = Date.now()): string {
  runCounter += 1;
  return `enhance-${now.toString(36)}-${runCounter}`;
}

/** The seed the engine takes: a whole number within 0..2^53 − 1, 0 for anything else. */
export function enhancerSeed(seed: unknown): number {
  if (typeof seed !== "number" || Number.isNaN(seed)) return 0;
  return Math.floor(Math.min(Math.max(seed, 0), Number.MAX_SAFE_INTEGER));
}

export async function runMacEnhancer(job: MacEnhancerJob, signal: AbortSignal): Promise<EnhancerAnswer> {
  if (signal.aborted) return { kind: "failed" };
  const run = enhancerRunId();
  let stopWatching = () => {};
  const aborted = new Promise<"aborted">((resolve) => {
    const onAbort = () => {
      stopWatching();
      void callMacCommand("mlx_generate_cancel", { run }).catch(() => {});
      resolve("aborted");
    };
    // The abort event is the rule; the check every second covers a listener that never fires.
    const timer = setInterval(() => signal.aborted && onAbort(), ABORT_CHECK_MS);
    signal.addEventListener("abort", onAbort, { once: true });
    stopWatching = () => {
      clearInterval(timer);
      signal.removeEventListener("abort", onAbort);
    };
  });
  try {
    const call = callMacCommand("mlx_enhance_prompt", {
      model: job.model,
      prompt: job.prompt,
      images: job.mode === "i2i" ? job.images : [],
      seed: enhancerSeed(job.seed),
      run,
    }) as Promise<{ text?: unknown } | null>;
    call.catch(() => {}); // a run answered after its cancel is of no interest
    const answer = await Promise.race([call, aborted]);
    if (answer === "aborted") return { kind: "failed" };
    return typeof answer?.text === "string" ? readEnhancerAnswer(answer.text, job.prompt) : { kind: "failed" };
  } catch (error) {
    if (!signal.aborted) console.warn("[create] the Mac prompt enhancer failed:", error instanceof Error ? error.message : String(error));
    return { kind: "failed" };
  } finally {
    stopWatching();
  }
}
