// What the agent renderer uses of ComfyUI, the hand-off, the workflow
// builders and the fix-up runner, gathered in one record so that tests can
// script ComfyUI's answers.
import { backendCall } from "../../bridge/backend";
import {
  abandonPrompt,
  checkComfyConnection,
  comfyWs,
  COMFY_CLIENT_ID,
  getHistory,
  isPromptQueued,
  submitWorkflow,
  sweepOrphanedKhJobs,
} from "../../comfy";
import { detectVideoBackend, getImageModels, getModelCapabilities, getVideoModels, isI2VModel, isT2VCapable } from "../../comfy/models";
import { buildTxt2VidWorkflow } from "../../create/workflow_builders";
import { buildDynamicWorkflow } from "../../create/workflows";
import { useCreateStore } from "../../create/create_store";
import { useSettingsStore } from "../../stores/settings_store";
import { cpuRenderFacts } from "../cpu";
import { comfyErrorAdvice } from "../error_hints";
import { emitHandoff } from "../events";
import { runWithFixups } from "../fixups";
import { fixupDependencies } from "../fixup_deps";
import { handOffBeforeRender, restoreAfterRender } from "../render_handoff";
import { agentToolContext } from "./agent_tool_context";
import { readInputImage } from "./input_image";

export interface ComfyProgressSocket {
  readonly connected: boolean;
  connect(): Promise<void>;
  on(listener: (message: { type: string; data: unknown }) => void): () => void;
}

export const agentRenderDeps = {
  comfyuiStatus: async (): Promise<boolean> => (await backendCall("comfyui_status"))?.running === true,
  startComfyui: async (): Promise<void> => {
    await backendCall("start_comfyui");
  },
  getImageModels,
  getVideoModels,
  detectVideoBackend: detectVideoBackend as () => Promise<string>,
  isI2VModel,
  isT2VCapable,
  getModelCapabilities,
  buildDynamicWorkflow,
  buildTxt2VidWorkflow,
  runWithFixups,
  fixupDependencies,
  readInputImage,
  submitWorkflow,
  getHistory,
  abandonPrompt,
  isPromptQueued,
  checkComfyConnection,
  sweepOrphanedKhJobs,
  clientId: () => COMFY_CLIENT_ID,
  socket: (): ComfyProgressSocket => comfyWs,
  handOffBeforeRender,
  restoreAfterRender,
  emitHandoff,
  cpuRenderFacts,
  comfyErrorAdvice,
  agentToolContext,
  qwenTextEncoder: (): string => useCreateStore.getState().qwenTextEncoder,
  budgetMinutes: (kind: "image" | "video"): unknown => {
    const settings = useSettingsStore.getState().settings;
    return kind === "image" ? settings.imageGenTimeoutMinutes : settings.videoGenTimeoutMinutes;
  },
};

export type AgentRenderDeps = typeof agentRenderDeps;
