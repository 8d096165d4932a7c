// Loads a model again after its context window was changed, the way its
// server takes a new window: Ollama through a load with the new num_ctx, LM
// Studio by loading it again with the context length, the built-in engine by
// restarting it with its context setting. Others have nothing to reload.
import { loadLmStudioModel } from "../../backends/lmstudio/ended_loads";
import { reloadOllamaWithWindow } from "../../backends/ollama/load";
import { activateBuiltinModel, bundledCtxTrain } from "../../engine/bundled_models";
import { useSettingsStore } from "../../stores/settings_store";
import { contextBackendOf, type ContextBackend } from "./context_backend";

export interface ReloadRequest {
  modelKey: string;
  // The chosen window; null for the automatic one.
  tokens: number | null;
  agent?: boolean;
  backend?: ContextBackend;
}

export async function reloadWithContext(request: ReloadRequest): Promise<void> {
  const backend = request.backend ?? contextBackendOf(request.modelKey);
  switch (backend.kind) {
    case "ollama":
      await reloadOllamaWithWindow(backend.modelId, request.agent ? "agent" : "chat");
      return;
    case "lmstudio":
      await loadLmStudioModel(backend.row?.lmsKey ?? backend.modelId, request.tokens ? { contextLength: request.tokens } : {});
      return;
    case "engine": {
      const tuning = { ...useSettingsStore.getState().settings.builtinEngine };
      const trained = bundledCtxTrain(request.modelKey);
      if (trained && trained > 0 && tuning.ctx > trained) tuning.ctx = trained;
      await activateBuiltinModel(request.modelKey, tuning);
      return;
    }
    default:
      return;
  }
}
