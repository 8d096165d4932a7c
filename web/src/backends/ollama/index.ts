// Ollama model management through the backend proxy: listing, inspecting,
// loading, unloading, pulling and deleting models, the context window the
// interface loads them with, and the machine's memory figures.
export { CallTimeoutError } from "../call_timeout";
export {
  getModelContext,
  getModelContextCached,
  getModelContextInfo,
  getModelContextInfoCached,
  ollamaNumCtx,
  ollamaWindowOption,
  resetOllamaContextCaches,
  UNKNOWN_MODEL_CONTEXT,
  type ContextAnswer,
} from "./context";
export {
  listRunningModels,
  modelsAheadOfLoad,
  readLoadedModels,
  readRunningModels,
  type LoadedOllamaModel,
} from "./loaded";
export {
  loadModel,
  OLLAMA_LOAD_LIMIT_MS,
  OLLAMA_UNLOAD_LIMIT_MS,
  OLLAMA_UNLOAD_SETTLE_MS,
  OllamaTimeoutError,
  reloadOllamaWithWindow,
  unloadAllModels,
  unloadModel,
  unloadModelAndLook,
  type UnloadAllResult,
} from "./load";
export { getAmdArch, getGpuMemoryGb, getSharedGpuMemoryGb, getSystemMemoryGb, resetMachineFigures } from "./machine";
export {
  checkConnection,
  checkModelCapability,
  deleteModel,
  getModelCapabilities,
  listModels,
  modelSupportsVision,
  resetCapabilityCache,
  scanInstalledModels,
  showModel,
  type ModelCheck,
  type OllamaModelRow,
} from "./models";
export { pullModel, pullModelDesktop, type DesktopPull, type PullProgress } from "./pull";
export { ModelLoadError } from "./ollama_errors";
export { contextFromShow } from "./show";
