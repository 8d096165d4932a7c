// The built-in engine's backend commands, reached through the bridge.
import { backendCall } from "../bridge/backend";
import type { BuiltinEngineSettings } from "../stores/settings_defaults";

export interface EngineStatus {
  running: boolean;
  healthy: boolean;
  port: number;
  model_path: string | null;
  ctx: number | null;
  gpuLayers?: number | null;
  cpuOnly?: boolean;
  sanityNote?: string | null;
  imageNote?: string | null;
  modelBytes?: number;
  [member: string]: unknown;
}

export interface EngineModelFile {
  name: string;
  path: string;
  size?: number;
  ctx_train?: number | null;
  vision?: boolean;
  imagePart?: boolean;
  [member: string]: unknown;
}

export interface EngineModelList {
  models: EngineModelFile[];
  dirs?: Array<string | { path?: string; status?: string }>;
  dir?: string;
}

export type EngineTuning = BuiltinEngineSettings;

export function bundledEngineStatus(): Promise<EngineStatus> {
  return backendCall<EngineStatus>("bundled_engine_status");
}

export function startBundledEngine(modelPath: string, tuning: EngineTuning): Promise<EngineStatus> {
  return backendCall<EngineStatus>("start_bundled_engine", { modelPath, tuning });
}

export function swapBundledModel(modelPath: string, tuning: EngineTuning): Promise<EngineStatus> {
  return backendCall<EngineStatus>("swap_bundled_model", { modelPath, tuning });
}

export function stopBundledEngine(): Promise<unknown> {
  return backendCall("stop_bundled_engine");
}

export function listBundledModels(extraDirs: string[] = []): Promise<EngineModelList> {
  return backendCall<EngineModelList>("list_bundled_models", { extraDirs });
}

// ---- embeddings server and model files ------------------------------------------

export interface EmbedStatus {
  running: boolean;
  healthy: boolean;
  [member: string]: unknown;
}

export function startBundledEmbed(modelPath: string): Promise<unknown> {
  return backendCall("start_bundled_embed", { modelPath });
}

export function stopBundledEmbed(): Promise<unknown> {
  return backendCall("stop_bundled_embed");
}

export function bundledEmbedStatus(): Promise<EmbedStatus> {
  return backendCall<EmbedStatus>("bundled_embed_status");
}

export function deleteBundledModel(path: string, extraDirs: string[] = []): Promise<{ deleted: number; bytes: number }> {
  return backendCall<{ deleted: number; bytes: number }>("delete_bundled_model", { path, extraDirs });
}

export function listImportableModels(destDir: string | null): Promise<{ candidates: unknown[] }> {
  return backendCall<{ candidates: unknown[] }>("list_importable_models", { destDir });
}

export function importLocalModel(path: string, name: string, destDir: string | null): Promise<unknown> {
  return backendCall("import_local_model", { path, name, destDir });
}

export function pickGgufFile(): Promise<string | null> {
  return backendCall<string | null>("pick_gguf_file");
}
