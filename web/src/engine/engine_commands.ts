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
  ctx_train?: number | null;
  [member: string]: unknown;
}

export interface EngineModelList {
  models: EngineModelFile[];
  dirs?: unknown[];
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
