// Measures one streamed answer: speed, tokens spent (reasoning included) and
// whether the answer is right, with a brake for runaway or stalled streams.
import type { StreamChunk } from "../chat/clients/types";
import { stripThinkingForDisplay, ThinkStreamSplitter } from "../chat/texttools";

export const MAX_PIECES = 8000;
export const MAX_RUN_MS = 300_000;
// Below this much streaming time after the first token the rate is taken over
// the whole request, since the pieces arrived all at once.
const BURST_MS = 100;

export interface MeasureOptions {
  clock?: () => number;
  maxTokens?: number;
  maxMs?: number;
  /** Called once when a limit ends the stream; the caller aborts the request. */
  onLimit?: (reason: "runaway" | "timeout") => void;
}

export interface Measurement {
  tokensPerSec: number;
  timeToFirstToken: number;
  totalTime: number;
  totalTokens: number;
  thinkTokens: number;
  finishReason: string;
  correct: boolean;
  answer: string;
}

const TIMED_OUT = Symbol("timed out");

export async function measureStream(
  stream: AsyncIterable<StreamChunk>,
  isCorrect: (answer: string) => boolean,
  options: MeasureOptions = {},
): Promise<Measurement> {
  const clock = options.clock ?? (() => Date.now());
  const maxTokens = options.maxTokens ?? MAX_PIECES;
  const maxMs = options.maxMs ?? MAX_RUN_MS;
  const start = clock();
  const iterator = stream[Symbol.asyncIterator]();
  const splitter = new ThinkStreamSplitter();
  let answer = "";
  let contentTokens = 0;
  let reasoningTokens = 0;
  let firstAt: number | null = null;
  let finishReason: string | undefined;
  let limit: "runaway" | "timeout" | null = null;
  let evalCount = 0;
  let evalDurationMs = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let waitingOnPiece = false;

  try {
    for (;;) {
      const remaining = Math.max(0, maxMs - (clock() - start));
      const next = iterator.next();
      waitingOnPiece = true;
      next.catch(() => {});
      const timeout = new Promise<typeof TIMED_OUT>((resolve) => {
        timer = setTimeout(() => resolve(TIMED_OUT), remaining);
      });
      const step = await Promise.race([next, timeout]);
      clearTimeout(timer);
      if (step === TIMED_OUT) {
        limit = "timeout";
        break;
      }
      waitingOnPiece = false;
      if (step.done) break;
      const piece = step.value;
      if (firstAt === null && (piece.content || piece.thinking)) firstAt = clock();
      if (piece.thinking) reasoningTokens += 1;
      if (piece.content) {
        const parts = splitter.feed(piece.content);
        if (parts.thinking) reasoningTokens += 1;
        if (parts.prose) {
          answer += parts.prose;
          contentTokens += 1;
        }
      }
      if (piece.finishReason) finishReason = piece.finishReason;
      if (typeof piece.evalCount === "number" && piece.evalCount > 0) evalCount = piece.evalCount;
      if (typeof piece.evalDurationMs === "number" && piece.evalDurationMs > 0) evalDurationMs = piece.evalDurationMs;
      if (contentTokens + reasoningTokens > maxTokens) {
        limit = "runaway";
        break;
      }
      if (clock() - start > maxMs) {
        limit = "timeout";
        break;
      }
    }
  } finally {
    clearTimeout(timer);
    if (limit) options.onLimit?.(limit);
    // A generator still waiting for its piece finishes its return only after
    // that piece, so it is not awaited then.
    const closing = Promise.resolve(iterator.return?.()).catch(() => undefined);
    if (!waitingOnPiece) await closing;
  }

  const rest = splitter.flush();
  answer = stripThinkingForDisplay(answer + rest.prose);
  const end = clock();
  const totalTime = end - start;
  const timeToFirstToken = firstAt === null ? totalTime : firstAt - start;
  const counted = contentTokens + reasoningTokens;
  const reasoningShare = counted > 0 ? reasoningTokens / counted : 0;

  let tokensPerSec: number;
  let totalTokens = counted;
  if (evalCount > 0 && evalDurationMs > 0) {
    tokensPerSec = (evalCount / evalDurationMs) * 1000;
    totalTokens = evalCount;
  } else {
    const streaming = totalTime - timeToFirstToken;
    if (streaming < BURST_MS && totalTime > 0) tokensPerSec = (counted / totalTime) * 1000;
    else tokensPerSec = counted > 0 && streaming > 0 ? (counted / streaming) * 1000 : 0;
  }

  const reason = limit ?? finishReason ?? "stop";
  return {
    tokensPerSec,
    timeToFirstToken,
    totalTime,
    totalTokens,
    thinkTokens: Math.round(totalTokens * reasoningShare),
    finishReason: reason,
    correct: limit ? false : isCorrect(answer),
    answer,
  };
}
