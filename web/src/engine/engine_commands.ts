// The built-in engine's backend commands, reached through the bridge.
import { backendCall } from "../bridge/backend";
import type { EmbedStatus, EngineModelList, EngineStatus } from "../bridge/commands";
import type { BuiltinEngineSettings } from "../stores/settings_defaults";

export type { EngineModelFile, EngineModelList, EngineStatus } from "../bridge/commands";

export type EngineTuning = BuiltinEngineSettings;

export function bundledEngineStatus(): Promise<EngineStatus> {
  return backendCall("bundled_engine_status");
}

export function startBundledEngine(modelPath: string, tuning: EngineTuning): Promise<EngineStatus> {
  return backendCall("start_bundled_engine", { modelPath, tuning });
}

export function swapBundledModel(modelPath: string, tuning: EngineTuning): Promise<EngineStatus> {
  return backendCall("swap_bundled_model", { modelPath, tuning });
}

export function stopBundledEngine(): Promise<unknown> {
  return backendCall("stop_bundled_engine");
}

export function listBundledModels(extraDirs: string[] = []): Promise<EngineModelList> {
  return backendCall("list_bundled_models", { extraDirs });
}

// ---- embeddings server and model files ------------------------------------------

export type { EmbedStatus } from "../bridge/commands";

export function startBundledEmbed(modelPath: string): Promise<unknown> {
  return backendCall("start_bundled_embed", { modelPath });
}

export function stopBundledEmbed(): Promise<unknown> {
  return backendCall("stop_bundled_embed");
}

export function bundledEmbedStatus(): Promise<EmbedStatus> {
  return backendCall("bundled_embed_status");
}

export function deleteBundledModel(path: string, extraDirs: string[] = []): Promise<{ deleted: number; bytes: number }> {
  return backendCall("delete_bundled_model", { path, extraDirs });
}

export function listImportableModels(destDir: string | null): Promise<{ candidates: unknown[] }> {
  return backendCall("list_importable_models", { destDir });
}

export function importLocalModel(path: string, name: string, destDir: string | null): Promise<unknown> {
  return backendCall("import_local_model", { path, name, destDir });
}

export function pickGgufFile(): Promise<string | null> {
  return backendCall("pick_gguf_file");
}
