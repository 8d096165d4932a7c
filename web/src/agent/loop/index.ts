export { runAgentTurn, stopAgentRun, isAgentRunningFor, toolBlock, setAgentRetryDelayForTests, type AgentTurnOptions, type AgentTurnResult } from "./run_agent";
export { useAgent, usePendingApproval, sendAgentMessage, answerApproval, installAgentLoop, type UseAgent } from "./use_agent";
export { agentTransportFor, type AgentTransport } from "./transport";
export { agentErrorText } from "./errors";
export { agentSystemPrompt, groupedToolList } from "./prompt";
export * from "./texts";
export { useAgentActivityStore, streamingSizeText, type AgentActivity } from "./activity_store";
export { mediaWishes, mediaAllowance } from "./media_wishes";
export { unbackedLinks, unbackedLinksWarning, unbackedLinksSteer, normaliseLink } from "./unbacked_links";
