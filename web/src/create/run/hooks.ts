// Points where the rest of the Create view joins a local run: the training
// tab, the character check, the chat rewrite, the Mac lanes, the Qwen prompt
// enhancer, imported workflows, native HiRes and the cancel of a character
// chain, a training run or a batch. Until a hook is set the run passes
// straight through it.
import type { CreateState } from "../create_store";
import type { RenderRequest, Workflow } from "../workflows";

export interface PromptRewrite {
  prompt: string;
  promptOriginal?: string;
  rewrittenBy?: string;
  improveFailed?: boolean;
}

export interface RenderHooks {
  /** True when the training tab took the press over. */
  startTraining?(state: CreateState): Promise<boolean>;
  /** A refusal of the selected character, or null. */
  checkCharacter?(state: CreateState): Promise<string | null>;
  /** The chat rewrite before any lane; the signal is the run's (a cancel ends the run). */
  rewritePrompt?(prompt: string, state: CreateState, signal: AbortSignal): Promise<PromptRewrite>;
  /** True when a Mac lane ran the press. */
  runMacLane?(state: CreateState, prompt: PromptRewrite): Promise<boolean>;
  /** The Qwen enhancer inside ComfyUI: the prompt with its rewrite facts, or null when it does not apply. */
  enhancePrompt?(prompt: string, state: CreateState, signal: AbortSignal): Promise<PromptRewrite | null>;
  /** The graph of an imported workflow, filled from the request. */
  injectWorkflow?(workflow: Record<string, unknown>, request: RenderRequest | Record<string, unknown>, lane: "image" | "video" | "motion"): Promise<Workflow>;
  /** Native HiRes inserted into the graph, with the size it renders at. */
  addNativeHires?(workflow: Workflow, request: RenderRequest, state: CreateState): Promise<{ workflow: Workflow; width: number; height: number }>;
  /** Stops a character chain, a local training run and a batch. */
  cancelOthers?(): void;
}

let hooks: RenderHooks = {};

export function renderHooks(): RenderHooks {
  return hooks;
}

/** Sets some hooks; a hook given as undefined is removed. */
export function setRenderHooks(patch: Partial<RenderHooks>): void {
  hooks = { ...hooks, ...patch };
}

export function resetRenderHooksForTests(): void {
  hooks = {};
}
