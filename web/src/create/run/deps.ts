// What the render run uses of the rest of the interface, in one record, so a
// test can script ComfyUI, the WebSocket or a builder without touching the
// others. The defaults are the real modules.
import { backendCall } from "../../bridge/backend";
import {
  COMFY_CLIENT_ID,
  abandonPrompt,
  checkComfyConnection,
  choiceListOf,
  clearNodeCache,
  comfyWs,
  getAllNodeInfo,
  getHistory,
  isPromptQueued,
  submitWorkflow,
  uploadMediaFile,
  type ComfyListener,
} from "../../comfy";
import { isComfyLocal } from "../../comfy/address";
import { restartComfyUI } from "../../comfy/restart";
import { detectVideoBackend } from "../../comfy/models";
import { installNodePacks } from "../../downloads/node_pack_installs";
import {
  comfyErrorAdvice,
  cpuRenderFacts,
  cpuRenderSuffix,
  evictChatBackendsForRender,
  fixupDependencies,
  lastCpuRenderFacts,
  restoreChatBackendsAfterRender,
  runWithFixups,
} from "../../handoff";
import { buildTxt2ImgWorkflow, buildTxt2VidWorkflow } from "../workflow_builders";
import { useWorkflowStore } from "../workflow_store";
import { buildDynamicWorkflow, checkVideoOutputCapability, type Workflow } from "../workflows";
import { buildLocalOpWorkflow, buildLocalUpscaleWorkflow } from "../workflows/graphs";
import { mediaDuration } from "../schema/media_duration";
import { isMlxImageHost } from "../../mac/mlx_image_list";

export type HistoryEntry = Record<string, unknown>;

export interface ComfyStatus {
  running?: boolean;
  starting?: boolean;
  isLocal?: boolean;
  found?: boolean;
  complete?: boolean;
  [member: string]: unknown;
}

export interface RenderSocket {
  connect(timeoutMs: number): Promise<void>;
  mark(): number;
  on(listener: ComfyListener, since?: number): () => void;
}

/** ComfyUI's LoRA list, or null when it cannot be read (so nothing counts as missing). */
async function readListedLoras(): Promise<string[] | null> {
  try {
    const info = await getAllNodeInfo();
    if (!info.LoraLoader) return null;
    return choiceListOf(info.LoraLoader, "LoraLoader", "lora_name");
  } catch {
    return null;
  }
}

const realDeps = {
  clientId: COMFY_CLIENT_ID,
  ws: comfyWs as RenderSocket,
  checkComfyConnection,
  comfyuiStatus: async (): Promise<ComfyStatus> => ((await backendCall("comfyui_status")) ?? {}) as ComfyStatus,
  startComfyui: (): Promise<unknown> => backendCall("start_comfyui"),
  submitWorkflow: (graph: Workflow, clientId: string) => submitWorkflow(graph, clientId),
  getHistory: (promptId: string): Promise<HistoryEntry | null> => getHistory(promptId),
  isPromptQueued,
  abandonPrompt,
  listedLoras: readListedLoras,
  uploadMediaFile,
  mediaDuration,
  isComfyLocal,
  checkModelSizes: (files: { subfolder: string; filename: string; expectedBytes: number }[]) => backendCall("check_model_sizes", { files }),
  evictChatBackendsForRender,
  restoreChatBackendsAfterRender,
  cpuRenderFacts,
  lastCpuRenderFacts,
  cpuRenderSuffix,
  comfyErrorAdvice,
  runWithFixups,
  fixupDependencies,
  buildDynamicWorkflow,
  buildLocalOpWorkflow,
  buildLocalUpscaleWorkflow,
  buildTxt2ImgWorkflow,
  buildTxt2VidWorkflow,
  detectVideoBackend,
  checkVideoOutputCapability,
  installNodePacks,
  restartComfyUI,
  clearNodeCache,
  workflowForModel: (model: string, modelType: string) => useWorkflowStore.getState().getWorkflowForModel(model, modelType) ?? null,
  isMlxImageHost,
  wait: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
};

export type RenderDeps = typeof realDeps;

let current: RenderDeps = realDeps;

export function renderDeps(): RenderDeps {
  return current;
}

/** For tests: replaces some of the run's collaborators (none restores them all). */
export function setRenderDepsForTests(patch?: Partial<RenderDeps>): void {
  current = patch ? { ...realDeps, ...patch } : realDeps;
}
