// The built-in engine as the interface sees it: its commands, whether it holds
// the openai slot, making it serve a model, and its effort forms.
export {
  bundledEngineStatus,
  startBundledEngine,
  swapBundledModel,
  stopBundledEngine,
  listBundledModels,
  type EngineStatus,
  type EngineModelFile,
  type EngineModelList,
  type EngineTuning,
} from "./engine_commands";
export {
  isEngineSlotActive,
  ensureEngineModel,
  trackEngineOperation,
  waitForEngineOperation,
  followEnginePort,
  explainEngineTransportError,
  ENGINE_SWITCHED_OFF_TEXT,
} from "./engine_slot";
export { applyLocalEffort, localEffortFacts, type LocalServerKind, type LocalEffortLevel } from "./local_effort";
