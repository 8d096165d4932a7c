// Explicit synchronisation of an account's memories with the maker's cloud.
export { normalizeSyncedMemory, memoryContentHash, isValidMemoryId, INVALID_MEMORY_DATA_TEXT, type SyncedMemory } from "./normalize";
export { reconcileMemories, type SyncPlan, type ConflictReason } from "./reconcile";
export { offLimitsText } from "./off_limits";
export { MemorySyncError, SYNC_TEXTS, type MemorySyncErrorKind } from "./errors";
export { runMemorySync, isMemorySyncRunning, type SyncResult, type SyncConflict, type ConflictChoice, type ConflictToken } from "./run";
export { reviewLegacyMemories, finalizeLegacyMemories, type LegacyReview } from "./legacy";
export type { CloudRecord } from "./records";
export { syncResultText, syncFailureText, SYNC_GENERAL_FAILURE_TEXT } from "./result_text";
