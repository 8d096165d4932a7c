// What an agent step sends: the run's history compacted when it nears the
// send budget, old turns dropped with a run ledger when it is far over,
// then old results, plan updates, screen looks and images decayed. The
// context meter learns the outcome; a decay that shortened something leaves
// an audit entry. Any failure sends the history as it is.
import { logger } from "../../bridge/logger";
import { errorMessage, type ChatMessage } from "../../chat/clients";
import { compactMidRun, type MidRunState } from "../../chat/compaction";
import { estimateMessagesTokens } from "../../chat/context";
import { decayContext, dropOldTurns, newAuditId, useContextMeterStore, useToolAuditStore, type DecayReport } from "../../chat/guard";
import { useChatStore } from "../../chat/store";
import { isGeneratedImageLook } from "./vision_feedback";

export const CONTEXT_DECAY_TOOL = "context_decay";

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

/** The audit text of one decay pass; `promptTokens` is the request's estimate after it. */
export function contextDecayAuditText(report: Pick<DecayReport, "trimmedResults" | "prunedPlanMessages" | "agedImages" | "imageChars" | "savedChars">, promptTokens: number, budget: number): string {
  const images = report.agedImages > 0 ? `aged out ${plural(report.agedImages, "old image")} (${report.imageChars} chars kept off the wire), ` : "";
  return (
    `Shortened ${plural(report.trimmedResults, "aged tool result")} and dropped ${plural(report.prunedPlanMessages, "superseded plan message")}, ` +
    `${images}saving ${report.savedChars} characters. Request: ~${promptTokens} of ${budget} tokens.`
  );
}

function decayShortenedSomething(report: DecayReport): boolean {
  return report.trimmedResults > 0 || report.prunedPlanMessages > 0 || report.prunedScreenLooks > 0 || report.agedImages > 0;
}

function recordDecayAudit(conversationId: string, report: DecayReport, promptTokens: number, budget: number): void {
  const audit = useToolAuditStore.getState();
  const id = audit.record({
    convId: conversationId,
    toolCallId: newAuditId(),
    toolName: CONTEXT_DECAY_TOOL,
    args: { trimmedResults: report.trimmedResults, prunedPlanMessages: report.prunedPlanMessages, agedImages: report.agedImages, savedChars: report.savedChars },
  });
  audit.complete(id, { status: "completed", result: contextDecayAuditText(report, promptTokens, budget) });
}

export interface StepContext {
  /** The run's history, system prompt first; compaction replaces it in place. */
  history: ChatMessage[];
  budget: number;
  /** The model's own window, for the compaction threshold. */
  modelWindow?: number;
  model: string;
  conversationId: string;
  answerMessageId: string;
  signal: AbortSignal;
  midRun: MidRunState;
  /** The setting `contextDecay`. */
  decay: boolean;
  /** Tokens of the tool schemas sent with the request, for the meter. */
  toolsTokens: number;
  onActivity?: (label: string | null) => void;
}

export interface StepSend {
  messages: ChatMessage[];
  /** Read calls whose results are sent shortened: the loop guard does not count them as repeats. */
  trimmedReadKeys: string[];
  /** The history was replaced by a summary and its newest steps. */
  compacted: boolean;
}

/** The messages of the next model call. */
export async function messagesForStep(step: StepContext): Promise<StepSend> {
  let compacted = false;
  try {
    const compaction = await compactMidRun({
      messages: step.history,
      budget: step.budget,
      modelWindow: step.modelWindow,
      model: step.model,
      conversationId: step.conversationId,
      answerMessageId: step.answerMessageId,
      signal: step.signal,
      state: step.midRun,
      decay: step.decay,
      onActivity: step.onActivity,
    });
    if (compaction.compacted) {
      step.history.splice(0, step.history.length, ...compaction.messages);
      compacted = true;
    }
    let messages = dropOldTurns(step.history, step.budget, estimateMessagesTokens).messages;
    let report: DecayReport | null = null;
    if (step.decay) {
      report = decayContext(messages, { budget: step.budget, isGeneratedLook: isGeneratedImageLook });
      messages = report.messages;
    }
    const tokens = estimateMessagesTokens(messages);
    const conversation = useChatStore.getState().conversations.find((entry) => entry.id === step.conversationId);
    useContextMeterStore.getState().setMeter(step.conversationId, {
      tokens,
      window: step.budget,
      atMessageCount: conversation?.messages.length ?? 0,
      trimmedResults: report?.trimmedResults ?? 0,
      savedChars: report?.savedChars ?? 0,
      toolsTokens: step.toolsTokens,
    });
    if (report && decayShortenedSomething(report)) recordDecayAudit(step.conversationId, report, tokens, step.budget);
    return { messages, trimmedReadKeys: report?.trimmedReadKeys ?? [], compacted };
  } catch (error) {
    logger.warn("[agent] shortening the history failed, sending it whole", { error: errorMessage(error) });
    return { messages: [...step.history], trimmedReadKeys: [], compacted };
  }
}
