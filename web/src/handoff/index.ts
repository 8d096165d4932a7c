// The graphics-memory hand-off between the chat backends and ComfyUI: who
// holds the card, whether a render needs it, unloading and reloading each
// kind of backend around an agent render or as the Create view's juggle, the
// progress events the shell shows, and the render fix-ups, processor notices,
// stop texts and error advice the renders share.
export { HANDOFF_EVENT, emitHandoff, onHandoff, type HandoffDetail, type HandoffPhase, type RenderKind } from "./events";
export { emptyEvicted, isEmptyEvicted, mergeEvicted, type EvictedBackends, type EvictedEngine, type EvictedLmStudio } from "./evicted";
export {
  MODEL_FOOTPRINT_GB,
  decideUnload,
  estimateLmsTextVramBytes,
  estimateModelFootprintGB,
  exclusiveVramMode,
  normalizeExclusiveVramMode,
  type ExclusiveVramMode,
  type UnloadDecision,
  type UnloadQuestion,
} from "./decide";
export {
  POLL_GONE_LIMIT_MS,
  POLL_GONE_MS,
  comfyStartedOnCpu,
  detectAnyLoadedLmsModel,
  detectBundledEngine,
  detectLmsTextModel,
  kvSaveWorthAWarning,
  pickResidentOllamaTarget,
  pollGone,
  readResidentOllamaModels,
  type ChatModelRef,
  type DetectedEngine,
  type DetectedLmStudio,
  type ResidentOllamaModel,
} from "./detect";
export { ENGINE_LABEL, handOffBeforeRender, restoreAfterRender } from "./render_handoff";
export {
  RENDER_RESTORE_GRACE_MS,
  RENDER_RESTORE_IDLE_MS,
  evictChatBackendsForRender,
  holdRenderRestore,
  resetRenderJuggleForTests,
  restoreChatBackendsAfterRender,
  restoreChatBackendsNow,
  setRenderSurfaceOpen,
  type EvictStatus,
} from "./juggle";
export {
  UPDATE_QUESTION,
  downloadQuestion,
  downloadableFiles,
  fixupSizeText,
  isDeclinedFixup,
  isFixableWorkflowError,
  remoteCopyText,
  remoteUpdateText,
  runWithFixups,
  type FixupDependencies,
  type FixupQuestion,
  type MissingFile,
  type RemoteComfyTarget,
  type WorkflowUnavailable,
} from "./fixups";
export {
  UPDATED_BUT_DOWN_TEXT,
  UPDATE_DID_NOT_FINISH_TEXT,
  UPDATING_COMFY_TEXT,
  WAITING_FOR_ANSWER_TEXT,
  askInDialog,
  filesComfyDoesNotList,
  fixupDependencies,
} from "./fixup_deps";
export {
  cpuRenderFacts,
  cpuRenderSuffix,
  cpuStartNotice,
  lastCpuRenderFacts,
  normalizeComfyGpuMode,
  resetCpuRenderFactsForTests,
  type ComfyGpuMode,
  type CpuRenderFacts,
} from "./cpu";
export { TRY_LIGHTER, budgetStopText, earlyStopText, stillLoadingStopText, wholeMinutes } from "./stop_texts";
export { OUT_OF_MEMORY_HINT, comfyErrorAdvice, comfyErrorHint } from "./error_hints";
