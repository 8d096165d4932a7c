// The model store and inventory: every model the interface can use, the chat
// pick, Ollama pulls, picker grouping and the rules over model names.
export {
  RETIRED_AUTO_CLOUD_PICK,
  ENGINE_GROUP_NAME,
  type ModelRecord,
  type ModelKind,
  type ActivePull,
  type PullProgressState,
  type CategoryFilter,
} from "./types";
export {
  useModelStore,
  MODELS_KEY,
  hydrateModelPicks,
  pickAfterListing,
  isCloudModelKey,
  isLmStudioRow,
  engineDroppedText,
  type ModelStoreState,
  type PersistedModels,
} from "./model_store";
export { useModels, removeModel, modelsOfMode, filterByCategory, REFRESH_EVENTS } from "./use_models";
export {
  refreshModelInventory,
  rearmEngineResume,
  isEngineResumeArmed,
  replacedModelText,
  engineStartFailedText,
} from "./inventory";
export { pickModel, swappedBackText, ENGINE_SLOT_TAKEN_TEXT, ENGINE_FILE_GONE_TEXT } from "./pick";
export { pullModel, pausePull, dismissPull } from "./pulls";
export { groupModelsForPicker, isEngineRow, type ModelGroup } from "./grouping";
export { parameterCount, isAtLeast7B, below7BWarning, isBundleBelow7B, isLoraRow, parseSizeTag, BELOW_7B_WARNING } from "./model_rules";
export { ggufBase, ggufStem, quantTag, sameModelFile, rowNameMatchesFile, foldSameFileRows, foldedNote } from "./same_file";
export { hfAddressToOllamaName, parseHfFileAddress, isNotPullableError, isNotPullable, markNotPullable } from "./hf_address";
export { registerActiveModelNote, registerOpenGroupModels } from "./registration";
export { finishReasonAfterSwitch, modelSwitchedAt, MODEL_SWITCH_WINDOW_MS } from "./switch_stamp";
export { useModelNotices, dismissModelNotice, type ModelNotice } from "./notices";
export { STILL_SWITCHING_TEXT, ENGINE_SWAP_LOCK_MS } from "./swap_lock";
