// One run of the Qwen prompt enhancer inside ComfyUI: the workflow is queued,
// its history read every 1.5 s until it settles, and afterwards a prompt still
// in flight is abandoned and ComfyUI frees the enhancer's memory.
import { abortableWait } from "../../utils/abortable_wait";
import { readEnhancerAnswer, type EnhancerAnswer } from "../catalogue/enhancer";
import type { Workflow } from "../workflows";
import { QWEN_ENHANCER_OUTPUT_NODE } from "./qwen_workflow";

export const ENHANCER_POLL_MS = 1_500;
export const ENHANCER_LIMIT_MS = 900_000;

export interface QwenRunDeps {
  submitWorkflow(workflow: Workflow, clientId: string): Promise<string>;
  getHistory(promptId: string): Promise<Record<string, unknown> | null>;
  abandonPrompt(promptId: string): Promise<void>;
  freeMemory(): Promise<unknown>;
  now(): number;
}

export interface QwenRunOptions {
  clientId: string;
  signal: AbortSignal;
  timeLimitMs?: number;
}

type Settled = { status: "success"; text: unknown } | { status: "error" } | null;

function settledOf(entry: Record<string, unknown> | null): Settled {
  const status = (entry?.status ?? {}) as { status_str?: unknown };
  if (status.status_str === "error") return { status: "error" };
  if (status.status_str !== "success") return null;
  const outputs = (entry?.outputs ?? {}) as Record<string, { text?: unknown } | undefined>;
  const text = outputs[QWEN_ENHANCER_OUTPUT_NODE]?.text;
  return { status: "success", text: Array.isArray(text) ? text[0] : undefined };
}

export async function runQwenEnhancer(workflow: Workflow, prompt: string, options: QwenRunOptions, deps: QwenRunDeps): Promise<EnhancerAnswer> {
  const limit = options.timeLimitMs ?? ENHANCER_LIMIT_MS;
  const began = deps.now();
  let promptId: string | null = null;
  let settled = false;
  try {
    promptId = await deps.submitWorkflow(workflow, options.clientId);
    for (;;) {
      if (options.signal.aborted || deps.now() - began >= limit) return { kind: "failed" };
      await abortableWait(ENHANCER_POLL_MS, options.signal);
      const answer = settledOf(await deps.getHistory(promptId));
      if (!answer) continue;
      settled = true;
      if (answer.status === "error" || typeof answer.text !== "string") return { kind: "failed" };
      return readEnhancerAnswer(answer.text, prompt);
    }
  } catch (error) {
    if (!options.signal.aborted) console.warn("[create] the prompt enhancer failed:", error instanceof Error ? error.message : String(error));
    return { kind: "failed" };
  } finally {
    if (promptId && !settled) await deps.abandonPrompt(promptId).catch(() => {});
    await deps.freeMemory().catch(() => {});
  }
}
