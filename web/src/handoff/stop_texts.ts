// The texts with which a render is stopped for time. Each appends the
// processor sentence of the facts the caller read at that moment.
import { cpuRenderSuffix, type CpuRenderFacts } from "./cpu";
import type { RenderKind } from "./events";

export const TRY_LIGHTER =
  "Try fewer frames, a smaller resolution or fewer steps, or pick a lighter model. The generation timeout is adjustable in Settings.";

const kindWord = (kind: RenderKind) => (kind === "video" ? "Video" : "Image");

/** Milliseconds as whole minutes, at least 1. */
export function wholeMinutes(ms: number): number {
  return Math.max(1, Math.round((Number.isFinite(ms) ? ms : 0) / 60_000));
}

const minutes = (count: number) => (count === 1 ? "1 minute" : `${count} minutes`);

/** No progress in the warm-up time: the model never finished loading. */
export function stillLoadingStopText(kind: RenderKind, waitedMs: number, facts: CpuRenderFacts | null | undefined): string {
  const m = minutes(wholeMinutes(waitedMs));
  if (facts?.startedCpu) {
    return `${kindWord(kind)} generation stopped: after ${m} the model was still loading and sampling never started. The job was cancelled.${cpuRenderSuffix(facts)} Pick a smaller model.`;
  }
  return `${kindWord(kind)} generation stopped: after ${m} the model was still loading into VRAM and sampling never started. The job was cancelled so the GPU is free again. Free some VRAM (close other GPU apps, or set VRAM hand-off to "always" in Settings so the chat model is evicted first), or pick a smaller model.`;
}

/** The measured pace projects a render well past the budget. */
export function earlyStopText(kind: RenderKind, projectedMs: number, budgetMs: number, facts: CpuRenderFacts | null | undefined): string {
  return `${kindWord(kind)} generation stopped early: at the measured pace this render needs about ${minutes(wholeMinutes(projectedMs))}, more than the ${wholeMinutes(budgetMs)} minute budget. The job was cancelled so the GPU is free again.${cpuRenderSuffix(facts)} ${TRY_LIGHTER}`;
}

/** The budget ran out. */
export function budgetStopText(kind: RenderKind, budgetMs: number, elapsedMs: number, facts: CpuRenderFacts | null | undefined): string {
  const b = wholeMinutes(budgetMs);
  const a = wholeMinutes(elapsedMs);
  const extra = a > b ? ` It ran for about ${minutes(a)}: the ${b} minute budget plus the time the model spent loading.` : "";
  return `${kindWord(kind)} generation hit the ${b} minute budget and was cancelled so the GPU is free again.${extra}${cpuRenderSuffix(facts)} ${TRY_LIGHTER}`;
}
