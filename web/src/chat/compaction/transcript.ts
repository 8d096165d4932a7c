// The transcript a summary is written from, and the sizes of the summary call.
import { estimateTokens } from "../context/token_estimate";
import { withoutRenderedSummaries } from "./summary_record";

export interface TranscriptTurn {
  role: string;
  text: string;
}

export const SUMMARY_SIZES = {
  answerTokens: 1200,
  mergedAnswerMax: 4000,
  mergedExtraTokens: 600,
  reserveTokens: 1000,
  minTranscript: 4000,
  maxTranscript: 60_000,
  charsPerToken: 3,
} as const;

/** The answer size of the summary call, in tokens. */
export function summaryAnswerTokens(previousSummary?: string): number {
  if (!previousSummary) return SUMMARY_SIZES.answerTokens;
  const wanted = 2 * estimateTokens(previousSummary) + SUMMARY_SIZES.mergedExtraTokens;
  return Math.min(SUMMARY_SIZES.mergedAnswerMax, Math.max(SUMMARY_SIZES.answerTokens, wanted));
}

/** How many characters of transcript the summary call may carry. */
export function transcriptLimit(window: number | undefined, answerTokens: number, previousSummary?: string): number {
  if (!window || window <= 0) return SUMMARY_SIZES.maxTranscript;
  const previous = previousSummary ? estimateTokens(previousSummary) : 0;
  const chars = (window - answerTokens - SUMMARY_SIZES.reserveTokens - previous) * SUMMARY_SIZES.charsPerToken;
  return Math.min(SUMMARY_SIZES.maxTranscript, Math.max(SUMMARY_SIZES.minTranscript, Math.floor(chars)));
}

/** A text longer than the limit with its middle replaced by a note. */
export function cutMiddle(text: string, limit: number, note: (omitted: number) => string): string {
  if (text.length <= limit) return text;
  const half = Math.floor(limit / 2);
  return text.slice(0, half) + note(text.length - 2 * half) + text.slice(text.length - half);
}

/** The turns as "role: text", blank-line separated; empty turns left out; summaries removed. */
export function buildTranscript(turns: readonly TranscriptTurn[], limit: number): string {
  const text = turns
    .map((turn) => ({ role: turn.role, text: withoutRenderedSummaries(turn.text) }))
    .filter((turn) => turn.text.trim().length > 0)
    .map((turn) => `${turn.role}: ${turn.text}`)
    .join("\n\n");
  return cutMiddle(text, limit, (omitted) => `… [${omitted} characters of the middle omitted] …`);
}
