// Context compaction: summaries that stand in for a conversation's older
// turns in what is sent. Manual ("/compact"), automatic before a turn, and
// inside an agent run.
export {
  SECTIONS,
  SUMMARY_OPEN,
  SUMMARY_CLOSE,
  SUMMARY_INTRO,
  emptyRecord,
  renderSummary,
  parseSummary,
  recordFromRendered,
  withoutRenderedSummaries,
  holdsRenderedSummary,
  contentLength,
  type SummaryRecord,
  type SectionKey,
} from "./summary_record";
export { applyCompactions, compactionChain, systemPromptWithSummary, type AppliedCompactions, type MessageLike } from "./apply";
export { buildTranscript, cutMiddle, summaryAnswerTokens, transcriptLimit, SUMMARY_SIZES, type TranscriptTurn } from "./transcript";
export { firstSummaryPrompt, mergeSummaryPrompt } from "./summary_prompt";
export { repairMerge, identifiersOf, sectionUnits } from "./merge_repair";
export { unusableReason, MIN_SUMMARY_CONTENT, type UnusableDetail } from "./usability";
export {
  writeSummary,
  SUMMARY_TEMPERATURE,
  SUMMARY_TIMEOUT_MS,
  type SummaryRequest,
  type SummaryOutcome,
} from "./summary_call";
export { setCompactionChat, compactionChat, type CompactionChat } from "./chat_access";
export { compactConversation, keptTailCount, usableMessages, KEPT_TAIL, type CompactRequest } from "./compact";
export { compactResultText, COMPACT_TEXTS, type CompactResult, type CompactFailureReason } from "./result_text";
export { autoCompactThreshold, safetyMargin, effectiveThreshold, AUTO_RULES, type TokenSource } from "./thresholds";
export {
  decideAutoCompaction,
  autoCompactIfNeeded,
  autoCompactStatusText,
  conversationTokens,
  AUTO_OK_PREFIX,
  AUTO_FAIL_PREFIX,
  type AutoDecision,
  type AutoCheck,
  type AutoCheckInput,
  type AutoCompactRequest,
  type AutoCompactOutcome,
} from "./auto_compact";
export { runCompactCommand, parseCompactCommand, type CompactCommandRequest, type CompactCommandOutcome } from "./compact_command";
export {
  compactMidRun,
  newMidRunState,
  renderRunTranscript,
  MID_RUN,
  MID_RUN_FAILED_TEXT,
  MID_RUN_NOTICE_PREFIX,
  type MidRunState,
  type MidRunRequest,
  type MidRunOutcome,
  type MidRunDecision,
} from "./mid_run";
export { messageTokens, listTokens } from "./tokens";
