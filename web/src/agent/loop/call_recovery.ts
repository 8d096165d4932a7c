// Failures of a model call that the loop mends and calls again at once,
// before the ordinary retries: thinking refused, and (see vision_feedback.ts)
// pictures the backend cannot read. A model switch ends the call instead.
import { logger } from "../../bridge/logger";
import { markNoThinking } from "../../chat/capabilities";
import { errorMessage, type ChatOptions } from "../../chat/clients";
import { finishReasonAfterSwitch } from "../../models";

const THINKING_REFUSAL = /(does not|doesn't|do not) support (thinking|reasoning)|(thinking|reasoning|think) (mode )?(is )?not supported|unsupported[^.\n]*\b(think|thinking|reasoning)\b|\b(think|thinking)\b[^.\n]*\bunsupported/i;

export function isThinkingRefusal(error: unknown): boolean {
  return (error as { code?: unknown } | null)?.code === "thinking_unsupported" || THINKING_REFUSAL.test(errorMessage(error));
}

/**
 * A call that asked for thinking and was refused for it goes again without;
 * a model that says it "does not support thinking" is marked so later turns
 * do not ask. Answers whether the call should be made again.
 */
export function dropThinkingAfterRefusal(error: unknown, options: ChatOptions, modelId: string, conversationId: string): boolean {
  if (options.thinking === undefined || !isThinkingRefusal(error)) return false;
  delete options.thinking;
  if (/does not support thinking/i.test(errorMessage(error))) markNoThinking(modelId);
  logger.info("agent.thinking_refused_retry", { conversationId, modelId });
  return true;
}

/** The user switched models moments ago, which is what cut this run's stream. */
export function switchedModelRecently(conversationId: string): boolean {
  return finishReasonAfterSwitch(conversationId, "disconnect") === "model_switch";
}
