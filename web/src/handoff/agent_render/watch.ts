// Watching one submitted render until it answers: the history once a second,
// ComfyUI's health, and four stops so that a render that cannot finish in
// time gives the card back: the budget (with the time the model took to
// load, and one short grace when it is nearly done), the pace, the warm-up
// and a ComfyUI that stopped answering.
import { logger } from "../../bridge/logger";
import { extractComfyOutputFiles, getImageUrl } from "../../comfy";
import { budgetStopText, earlyStopText, stillLoadingStopText } from "../stop_texts";
import type { AgentRenderDeps } from "./deps";
import { ProgressProjection } from "./projection";
import { kindLabel, type RunControl } from "./run_control";

export const WATCH_TICK_MS = 1_000;
export const FINISH_GRACE_MS = 60_000;
export const LOADING_ALLOWANCE_MS = 5 * 60_000;
export const QUEUED_LOADING_ALLOWANCE_MS = 10 * 60_000;
export const HEALTH_EVERY_MS = 15_000;
export const HEALTH_RETRY_MS = 1_000;
export const PACE_LIMIT = 1.25;
export const WARMUP_QUEUE_CHECK_AFTER_MS = 300_000;
export const WARMUP_QUEUE_CHECK_EVERY_MS = 30_000;

interface HistoryStatus {
  status_str?: unknown;
  completed?: unknown;
  messages?: unknown;
}

function record(value: unknown): Record<string, unknown> | null {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function messageText(entry: unknown): string | null {
  if (typeof entry === "string") return entry;
  if (Array.isArray(entry)) {
    const data = record(entry[1]);
    if (typeof data?.exception_message === "string") return data.exception_message;
    if (typeof data?.message === "string") return data.message;
  }
  return null;
}

/** The failure ComfyUI reported, with the node and exception type when known. */
export function historyError(status: HistoryStatus): { message: string; nodeType: unknown; exceptionType: unknown } {
  const messages = Array.isArray(status.messages) ? status.messages : [];
  const failure = messages.find((entry) => Array.isArray(entry) && entry[0] === "execution_error");
  const data = record(Array.isArray(failure) ? failure[1] : null);
  if (data && typeof data.exception_message === "string" && data.exception_message) {
    return { message: data.exception_message, nodeType: data.node_type, exceptionType: data.exception_type };
  }
  const texts = messages.map(messageText).filter((text): text is string => !!text);
  return { message: texts.length ? texts.join(" | ") : "Unknown ComfyUI error", nodeType: data?.node_type, exceptionType: data?.exception_type };
}

function isCompleted(status: HistoryStatus | null, history: Record<string, unknown>): boolean {
  if (status?.status_str === "error") return false;
  if (status?.completed === true || status?.status_str === "success") return true;
  return !status && extractComfyOutputFiles(history.outputs).length > 0;
}

export interface WatchRequest {
  promptId: string;
  prompt: string;
  budgetMs: number;
}

/** Watches a submitted prompt and answers the text for the agent. */
export async function watchRender(deps: AgentRenderDeps, run: RunControl, request: WatchRequest): Promise<string> {
  const { promptId, prompt, budgetMs } = request;
  const label = kindLabel(run.kind);
  const socket = deps.socket();
  const projection = new ProgressProjection();
  const start = Date.now();
  let progressSeen = false;
  let firstProgressAt: number | null = null;
  const unsubscribe = socket.on((message) => {
    if (message.type !== "progress") return;
    progressSeen = true;
    const data = record(message.data);
    if (data?.prompt_id !== promptId) return;
    const now = Date.now();
    firstProgressAt ??= now;
    projection.add(now, data.value, data.max);
  });
  socket.connect().catch(() => {});

  const stop = async (event: string, text: (facts: Awaited<ReturnType<AgentRenderDeps["cpuRenderFacts"]>>) => string) => {
    logger.event(event, { promptId, elapsedMs: Date.now() - start });
    await deps.abandonPrompt(promptId).catch(() => {});
    return text(await deps.cpuRenderFacts().catch(() => null));
  };

  let graceGiven = false;
  let alive = false;
  let lastQueueCheck = Number.NEGATIVE_INFINITY;
  let lastHealth = start;
  let healthFailures = 0;
  try {
    for (;;) {
      const now = Date.now();
      const sinceStart = now - start;
      const loading = socket.connected
        ? Math.min((firstProgressAt ?? now) - start, alive ? QUEUED_LOADING_ALLOWANCE_MS : LOADING_ALLOWANCE_MS)
        : 0;
      const deadline = start + budgetMs + loading + (graceGiven ? FINISH_GRACE_MS : 0);
      if (now > deadline) {
        const remaining = projection.remainingMs();
        if (!graceGiven && remaining !== null && remaining >= 0 && remaining <= FINISH_GRACE_MS) {
          graceGiven = true;
          logger.event("vram_handoff.render_finish_grace", { promptId, remainingMs: Math.round(remaining) });
          continue;
        }
        return await stop("vram_handoff.render_timeout_abort", (facts) => budgetStopText(run.kind, budgetMs, sinceStart, facts));
      }

      await run.sleep(WATCH_TICK_MS);
      const history = await deps.getHistory(promptId);
      run.throwIfCancelled();
      if (history) {
        const status = record(history.status) as HistoryStatus | null;
        if (isCompleted(status, history)) {
          const file = extractComfyOutputFiles(history.outputs)[0];
          if (!file) return `${label} generation completed but no output produced.`;
          return `${label} generated: ${file.filename} (prompt: "${prompt}")\n${getImageUrl(file.filename, file.subfolder, file.type || "output")}`;
        }
        if (status?.status_str === "error") {
          const failure = historyError(status);
          const hint = await deps.comfyErrorAdvice(failure.nodeType, failure.exceptionType, failure.message).catch(() => "");
          return `${label} generation failed: ${failure.message}${hint ? `\n\n${hint}` : ""}`;
        }
      }

      const checked = Date.now();
      if (checked - lastHealth >= (healthFailures > 0 ? HEALTH_RETRY_MS : HEALTH_EVERY_MS)) {
        lastHealth = checked;
        const healthy = await deps.checkComfyConnection().catch(() => false);
        healthFailures = healthy ? 0 : healthFailures + 1;
        if (healthFailures >= 2) {
          const seconds = Math.round((Date.now() - start) / 1000);
          logger.event("vram_handoff.comfy_died_mid_render", { promptId, seconds });
          return `${label} generation failed: ComfyUI stopped responding after ${seconds}s, so the render cannot finish. Start ComfyUI from the Create tab and try again.`;
        }
      }

      const projected = projection.totalMs();
      if (projected !== null && projected > PACE_LIMIT * budgetMs) {
        return await stop("vram_handoff.render_budget_abort", (facts) => earlyStopText(run.kind, projected, budgetMs, facts));
      }

      const elapsed = Date.now() - start;
      if (!progressSeen && elapsed > WARMUP_QUEUE_CHECK_AFTER_MS && Date.now() - lastQueueCheck >= WARMUP_QUEUE_CHECK_EVERY_MS) {
        lastQueueCheck = Date.now();
        alive = await deps.isPromptQueued(promptId).catch(() => false);
      }
      const warmupLimit = alive ? QUEUED_LOADING_ALLOWANCE_MS : LOADING_ALLOWANCE_MS;
      if (socket.connected && !progressSeen && elapsed > warmupLimit) {
        return await stop("vram_handoff.swap_warmup_abort", (facts) => stillLoadingStopText(run.kind, elapsed, facts));
      }
    }
  } finally {
    unsubscribe();
    if (run.promptId === promptId) run.setPrompt(null);
  }
}
