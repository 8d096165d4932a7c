// The text an agent run ends with: the model's answer, or when it wrote
// none a summary of what the run did, or the sentence for the failure that
// ended it (a model switch and unreadable images first, then the general
// error texts).
import { isAbortError } from "../../chat/clients";
import { EMPTY_ANSWER_TEXTS } from "../../chat/send/turn_texts";
import { MULTIMODAL_UNSUPPORTED_MESSAGE } from "../../errors/provider_errors";
import type { ToolCallResult } from "../types";
import { agentErrorText, type AgentErrorFacts } from "./errors";
import { mediaSummary, type MediaTally } from "./media_outcome";
import { planUnfinishedText, runSummary } from "./texts";
import { isVisionRefusal, type VisionRun } from "./vision_feedback";

export interface TurnEndFacts extends AgentErrorFacts {
  /** The answer the loop arrived at (possibly empty). */
  answer: string;
  failure: unknown;
  stopped: boolean;
  results: readonly ToolCallResult[];
  plan: { done: number; total: number; next?: string | null };
  media: MediaTally;
  vision: VisionRun;
  /** The last reply's finish reason, after the model-switch mapping. */
  finishReason?: string;
  /** The user switched models moments before the failure. */
  switchedRecently: boolean;
}

export interface TurnEnd {
  answer: string;
  /** A finish reason to store on the answer message. */
  finishReason?: string;
}

/** What an empty answer becomes. */
export function emptyAnswerSummary(facts: Pick<TurnEndFacts, "results" | "plan" | "media" | "vision">): string {
  const { plan, results } = facts;
  if (plan.next && results.length) return planUnfinishedText(plan.done, plan.total, plan.next);
  return mediaSummary(facts.media, facts.vision.given) ?? runSummary(results);
}

export function turnEndAnswer(facts: TurnEndFacts): TurnEnd {
  const answer = facts.answer;
  const empty = !answer.trim();
  if (facts.stopped) return { answer };
  if (!facts.failure) {
    if (facts.finishReason === "model_switch") return { answer: empty ? EMPTY_ANSWER_TEXTS.modelSwitch : answer, finishReason: "model_switch" };
    return { answer: empty ? emptyAnswerSummary(facts) : answer };
  }
  if (isAbortError(facts.failure)) return { answer };
  if (facts.switchedRecently) return { answer: empty ? EMPTY_ANSWER_TEXTS.modelSwitch : answer, finishReason: "model_switch" };
  if (isVisionRefusal(facts.failure)) {
    if (!facts.vision.given) return { answer: MULTIMODAL_UNSUPPORTED_MESSAGE };
    return { answer: empty ? emptyAnswerSummary(facts) : answer };
  }
  const text = agentErrorText(facts.failure, facts);
  if (!text) return { answer };
  return { answer: empty ? text : `${answer}\n\n${text}` };
}

export const SCREEN_TURN_ANSWER = "(The assistant worked on the screen for this request.)";

const isScreenTool = (name: string) => name === "screenshot" || name.startsWith("computer_");

/**
 * What memory extraction reads of the turn: a turn that used the screen
 * tools gives a neutral answer, so what was on the screen is not remembered.
 */
export function memoryExtractionOptions(results: readonly ToolCallResult[]): { answerText?: string } {
  return results.some((result) => isScreenTool(result.toolName)) ? { answerText: SCREEN_TURN_ANSWER } : {};
}
