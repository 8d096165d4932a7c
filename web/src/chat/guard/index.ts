// Helpers that keep long agent runs cheap and honest: the loop guard, the
// tool audit with its result cache, context decay with the run ledger, and
// the context meter of the chat header.
export {
  LoopGuard,
  createLoopGuard,
  GUARD_LIMITS,
  type GuardVerdict,
  type GuardCall,
  type GuardResult,
  type RecordBatchOptions,
} from "./loop_guard";
export {
  READ_ONLY_TOOLS,
  SHELL_TOOLS,
  isReadOnlyTool,
  isShellTool,
  shellCommandName,
  shellCommandOf,
  callKey,
  argsHash,
  stableJson,
} from "./tool_keys";
export {
  useToolAuditStore,
  newAuditId,
  isErrorText,
  invalidatesReads,
  AUDIT_LIMITS,
  type ToolAuditEntry,
  type ToolAuditStatus,
  type NewAuditEntry,
  type AuditCompletion,
} from "./tool_audit_store";
export { cachedResultFor, findCachedEntry, isCacheableTool, type CacheLookup } from "./result_cache";
export { useContextMeterStore, type ContextMeter } from "./context_meter_store";
export {
  decayContext,
  shortenAgedResults,
  pruneSupersededPlans,
  pruneOldScreenLooks,
  cutHeadTail,
  truncationMarker,
  DECAY_LIMITS,
  SUPERSEDED_PLAN_TEXT,
  OLDER_LOOK_TEXT,
  type DecayReport,
  type DecayOptions,
  type ShortenReport,
} from "./decay";
export {
  dropOldTurns,
  ledgerEntries,
  mergeRunLedger,
  parseRunLedger,
  renderRunLedger,
  RUN_LEDGER_HEAD,
  RUN_LEDGER_TAIL,
  LEDGER_MAX_LINES,
  TURN_DROP,
  type LedgerEntry,
  type TurnDropResult,
} from "./run_ledger";
export { callsOf, isToolResult, toolExchange, resultBody, newestStepStart, type CallRef, type ResultRef } from "./tool_messages";
