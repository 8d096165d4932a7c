// The built-in engine as the interface sees it: its client (start, swap,
// status, embeddings server), its model files and their inventory rows,
// embeddings, whether it holds the openai slot, making it serve a model, its
// effort forms, its state as views show it and the test-time repair.
export {
  type EngineStatus,
  type EngineModelFile,
  type EngineModelList,
  type EngineTuning,
  type EmbedStatus,
} from "./engine_commands";
export {
  ENGINE_PORT,
  EMBED_PORT,
  embedBaseUrl,
  startBundledEngine,
  swapBundledModel,
  stopBundledEngine,
  bundledEngineStatus,
  startBundledEmbed,
  stopBundledEmbed,
  bundledEmbedStatus,
} from "./engine_client";
export {
  ENGINE_PROVIDER_NAME,
  listBundledModels,
  deleteBundledModel,
  listImportableModels,
  importLocalModel,
  ggufImportName,
  ggufPickProblem,
  addGgufFile,
  bundledToAIModels,
  activateBuiltinModel,
  bundledCtxTrain,
  isEmbeddingGgufName,
  lastScanDirs,
  lastCustomScanDir,
  customModelDirs,
  lastModelFolderScan,
  type EngineModelRow,
  type ModelFolderScan,
} from "./bundled_models";
export { embed, ensureBundledEmbedAlive, bundledEmbedLaneReady, DEFAULT_EMBED_MODEL, NO_EMBED_MODEL_TEXT } from "./embeddings";
export { announceEngineStatus, onEngineNotice, ENGINE_CPU_ONLY_TEXT, type EngineNotice } from "./engine_notices";
export {
  isEngineSlotActive,
  isEngineSlotActive as isManagedBuiltinActive,
  ensureEngineModel,
  trackEngineOperation,
  waitForEngineOperation,
  followEnginePort,
  explainEngineTransportError,
  ENGINE_SWITCHED_OFF_TEXT,
} from "./engine_slot";
export { applyLocalEffort, localEffortFacts, type LocalServerKind, type LocalEffortLevel } from "./local_effort";
export {
  useEngineStatus,
  engineCardStatus,
  enginePortLabel,
  gpuLayerLine,
  ENGINE_STATUS_POLL_MS,
  type EngineStatusHook,
  type EngineCardStatus,
} from "./engine_status";
export {
  startEngineWithRepair,
  engineNotRunningText,
  NO_CHAT_MODEL_TEXT,
  type EngineRepairRequest,
  type EngineRepairResult,
} from "./engine_repair";
