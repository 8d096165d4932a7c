// The coding agent: its turn, its hook and its views in the coding surface.
export { runCodexTurn, resolveWorkingFolder, codexTransport, traceCodex, type CodexSendOptions, type CodexTurnOutcome } from "./codex_turn";
export { useCodexAgent, sendCodexMessage, stopCodex, approveCodexPlan, installCodexAgent, isCodingConversation, type UseCodexAgent } from "./use_codex_agent";
export { codexSystemPrompt } from "./codex_prompts";
export { projectRulesSection, readProjectRules } from "./project_rules";
export { applyStagedChanges, codexRegistry, relativeToFolder } from "./codex_tools";
export * from "./codex_texts";
