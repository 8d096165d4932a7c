// Runs the three prompts on one model inside its run lane, so the benchmark
// waits for and blocks other local generations like a chat does.
import { getProviderForModel } from "../chat/clients/registry";
import { laneOfModel, runInLane } from "../chat/lane";
import { useRunStore } from "../runs/run_store";
import { errorMessage } from "../errors/provider_errors";
import { BENCHMARK_PROMPTS } from "./prompts";
import { measureStream } from "./measure";
import { useBenchmarkStore } from "./store";

export const BENCHMARK_CONVERSATION_ID = "lib:benchmark-run";
const TEMPERATURE = 0.7;

let stopRequested = false;
let request: AbortController | null = null;

function isAbort(error: unknown): boolean {
  return error instanceof Error && (error.name === "AbortError" || /abort/i.test(error.message));
}

export function benchmarkErrorText(model: string, error: unknown): string {
  const message = errorMessage(error).trim().replace(/[.\s]+$/, "") || "the request failed";
  return `${model}: ${message}. Nothing was recorded for this run.`;
}

/** Runs the benchmark on a model; answers false when it failed (or another one runs). */
export async function runBenchmark(model: string): Promise<boolean> {
  const store = useBenchmarkStore.getState();
  if (store.isRunning) return false;
  stopRequested = false;
  store.setError(null);
  store.setRunning(true, model, BENCHMARK_PROMPTS.length);
  try {
    await runInLane(
      { conversationId: BENCHMARK_CONVERSATION_ID, lane: laneOfModel(model), abort: () => request?.abort() },
      async () => {
        const { provider, modelId } = getProviderForModel(model);
        for (let index = 0; index < BENCHMARK_PROMPTS.length && !stopRequested; index += 1) {
          const prompt = BENCHMARK_PROMPTS[index];
          useBenchmarkStore.getState().setStep(index + 1);
          const controller = new AbortController();
          request = controller;
          const stream = provider.chatStream(modelId, [{ role: "user", content: prompt.prompt }], {
            temperature: TEMPERATURE,
            signal: controller.signal,
          });
          const measured = await measureStream(stream, prompt.isCorrect, { onLimit: () => controller.abort() });
          if (stopRequested || (controller.signal.aborted && measured.finishReason !== "runaway" && measured.finishReason !== "timeout")) break;
          const { answer: _answer, ...figures } = measured;
          useBenchmarkStore.getState().addResult({ modelName: model, promptId: prompt.id, ...figures, timestamp: Date.now() });
        }
      },
    );
    return !stopRequested;
  } catch (error) {
    if (stopRequested || isAbort(error)) return false;
    useBenchmarkStore.getState().setError(benchmarkErrorText(model, error));
    return false;
  } finally {
    request = null;
    useBenchmarkStore.getState().setRunning(false);
  }
}

export function stopBenchmark(): void {
  stopRequested = true;
  request?.abort();
  useRunStore.getState().abortConversation(BENCHMARK_CONVERSATION_ID);
}
