// LM Studio through the backend's LM Studio commands: loaded models, loads
// with limits and cancelling, unloads with confirmation, and the watcher
// that cleans up loads ended half-way.
export {
  listLoadedLmStudioModels,
  listLoadedLmStudioModelsStrict,
  LMSTUDIO_UNLOAD_LIMIT_MS,
  lmStudioModelContext,
  unloadLmStudioModel,
  unloadLmStudioModelAndConfirm,
  type LmStudioModelContext,
  type LmStudioModelState,
} from "./commands";
export {
  endedLoadState,
  LMSTUDIO_LOAD_LIMIT_MS,
  lmStudioGoneCount,
  loadLmStudioModel,
  resetEndedLoads,
  subscribeEndedLoads,
  unconfirmedDropText,
  type EndedLoadState,
  type LmStudioLoadOptions,
} from "./ended_loads";
export { cleanLmStudioReason, LmStudioSwitchError, LmStudioTimeoutError } from "./errors";
export { loadFailureText, rowSwitchState, STILL_LOADED_TEXT, unloadFailureText, type RowSwitchFacts, type RowSwitchState } from "./texts";
