// The prompt improvement of a Create run, as the render's hooks: the chat
// rewrite before any lane, the Qwen enhancer inside ComfyUI once ComfyUI is
// up and memory is freed, and the same two for the cloud and Mac lanes.
import { freeMemory, getAllNodeInfo } from "../../comfy";
import { normalizeSeed } from "../../comfy/graph_rules";
import { isDeclinedFixup } from "../../handoff";
import { isMlxImageHost } from "../../mac/mlx_image";
import * as enhancerPrompts from "../enhancer_prompts";
import { useCreateStore, type CreateState } from "../create_store";
import { renderDeps } from "../run/deps";
import type { PromptRewrite, RenderHooks } from "../run/hooks";
import { renderTicker } from "../run/ticker";
import { maxReferenceImages } from "../workflows/edit_rules";
import type { EnhancerMode } from "../catalogue/enhancer";
import { chatRewrite, type ChatRewriteTarget } from "./chat_rewrite";
import { chatTargetFor, qwenEnhancerFor, rewriteKindFor } from "./choice";
import { factsFromAnswer } from "./facts";
import { runMacEnhancer } from "./mac_enhancer";
import { runQwenEnhancer } from "./qwen_run";
import { buildQwenEnhancerWorkflow } from "./qwen_workflow";

export const IMPROVING_TEXT = "Improving your prompt…";

const PROMPT_NAMES: Record<EnhancerMode, string> = { t2i: "QWEN_PE_T2I_SYSTEM_PROMPT", i2i: "QWEN_PE_I2I_SYSTEM_PROMPT" };

/** The shipped system prompt of a mode, or null while the build lacks it. */
export function shippedSystemPrompt(mode: EnhancerMode): string | null {
  const value = (enhancerPrompts as unknown as Record<string, unknown>)[PROMPT_NAMES[mode]];
  return typeof value === "string" && value ? value : null;
}

/** Seams for tests; the rest of ComfyUI is reached through the render's own collaborators. */
export interface EnhanceDeps {
  isMac(): boolean;
  systemPrompt(mode: EnhancerMode): string | null;
  nodeInfo(): Promise<Record<string, unknown>>;
  freeMemory(): Promise<unknown>;
}

const realDeps: EnhanceDeps = { isMac: isMlxImageHost, systemPrompt: shippedSystemPrompt, nodeInfo: () => getAllNodeInfo(), freeMemory };
let deps = realDeps;

export function setEnhanceDepsForTests(patch?: Partial<EnhanceDeps>): void {
  deps = patch ? { ...realDeps, ...patch } : realDeps;
}

const store = () => useCreateStore.getState();

/** The chat rewrite with its facts; a failure or a cancel answers the prompt as written. */
export async function rewriteWithChatModel(prompt: string, target: ChatRewriteTarget, signal?: AbortSignal): Promise<PromptRewrite> {
  const { answer, rewrittenBy } = await chatRewrite(prompt, target, signal);
  if (signal?.aborted) return { prompt };
  return factsFromAnswer(prompt, answer, rewrittenBy, store());
}

/** The cloud lane's rewrite: the chat model with the kind of its intent. */
export const rewriteForCloud = rewriteWithChatModel;

/** The chat rewrite before a local run, when improvement is on and no Qwen enhancer applies. */
export async function rewritePromptForRun(prompt: string, state: CreateState, signal?: AbortSignal): Promise<PromptRewrite> {
  const mac = deps.isMac();
  if (!state.improvePrompt || state.backend !== "local" || !prompt.trim() || qwenEnhancerFor(state, mac)) return { prompt };
  const kind = rewriteKindFor(state, mac);
  if (!kind) return { prompt };
  store().setIsGenerating(true);
  const stopTicker = renderTicker(IMPROVING_TEXT, (text) => store().setProgress(3, text));
  try {
    return await rewriteWithChatModel(prompt, chatTargetFor(state, kind), signal);
  } finally {
    stopTicker();
    store().setIsGenerating(false);
    store().setProgress(0, "");
  }
}

function enhancerImages(state: CreateState, mode: EnhancerMode, file: string): string[] {
  if (mode !== "i2i" || !state.source?.filename) return [];
  const limit = maxReferenceImages("qwenimage", file);
  return [state.source.filename, ...state.references.map((ref) => ref.filename).filter(Boolean).slice(0, limit)];
}

/**
 * The Qwen enhancer inside ComfyUI: null when it does not apply, else the
 * prompt with its facts. A declined ComfyUI update is thrown (it stops the
 * render); every other failure renders the prompt as written.
 */
export async function enhancePromptForRun(prompt: string, state: CreateState, signal: AbortSignal): Promise<PromptRewrite | null> {
  if (!state.improvePrompt || deps.isMac()) return null;
  const pick = qwenEnhancerFor(state, false);
  if (!pick || !prompt.trim()) return null;
  const systemPrompt = deps.systemPrompt(pick.mode);
  if (!systemPrompt) {
    console.warn(`[create] ${PROMPT_NAMES[pick.mode]}, the prompt enhancer's system prompt, is missing from this build; the prompt is used as written.`);
    return { prompt, improveFailed: true };
  }
  store().setProgress(3, IMPROVING_TEXT);
  const render = renderDeps();
  const job = { file: pick.file, mode: pick.mode, prompt, images: enhancerImages(state, pick.mode, pick.file), seed: normalizeSeed(state.seed), systemPrompt };
  let workflow;
  try {
    const fixups = render.fixupDependencies((label) => store().setProgress(3, label), signal);
    workflow = await render.runWithFixups(async () => buildQwenEnhancerWorkflow(job, await deps.nodeInfo()), fixups);
  } catch (error) {
    if (isDeclinedFixup(error)) throw error;
    if (signal.aborted) return null;
    console.warn("[create] the prompt enhancer could not be prepared:", error instanceof Error ? error.message : String(error));
    return { prompt, improveFailed: true };
  }
  const answer = await runQwenEnhancer(
    workflow,
    prompt,
    { clientId: render.clientId, signal },
    { submitWorkflow: render.submitWorkflow, getHistory: render.getHistory, abandonPrompt: render.abandonPrompt, freeMemory: deps.freeMemory, now: render.now },
  );
  if (signal.aborted) return null;
  return factsFromAnswer(prompt, answer, pick.label, state);
}

/**
 * The enhancer in the Mac image lane, after memory is freed: null when it
 * does not apply, else the prompt with its facts. `stagedImages` are the
 * staged input paths of an edit.
 */
export async function enhanceOnMac(prompt: string, state: CreateState, stagedImages: string[], signal: AbortSignal): Promise<PromptRewrite | null> {
  if (!state.improvePrompt) return null;
  const pick = qwenEnhancerFor(state, true);
  if (!pick || !prompt.trim()) return null;
  store().setProgress(5, IMPROVING_TEXT);
  const answer = await runMacEnhancer({ model: pick.file, mode: pick.mode, prompt, images: stagedImages, seed: state.seed }, signal);
  if (signal.aborted) return null;
  return factsFromAnswer(prompt, answer, pick.label, state);
}

/** The hooks the Create provider installs. */
export const enhancerRenderHooks: Pick<RenderHooks, "rewritePrompt" | "enhancePrompt"> = {
  rewritePrompt: rewritePromptForRun,
  enhancePrompt: enhancePromptForRun,
};
