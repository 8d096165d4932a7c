// Writing a summary with the active model: one user message at temperature
// 0.2, thinking off, a bounded answer and a 120 s time-out. A merge that
// fails is tried once more as a fresh summary of the new turns alone.
import { getProviderForModel, type ChatClient } from "../clients";
import { stripThinkingForDisplay } from "../texttools";
import { repairMerge } from "./merge_repair";
import { firstSummaryPrompt, mergeSummaryPrompt } from "./summary_prompt";
import {
  parseSummary,
  recordFromRendered,
  renderSummary,
  smallestRenderedLength,
  type SummaryRecord,
} from "./summary_record";
import { buildTranscript, summaryAnswerTokens, transcriptLimit, type TranscriptTurn } from "./transcript";
import { unusableReason, type UnusableDetail } from "./usability";

export const SUMMARY_TEMPERATURE = 0.2;
export const SUMMARY_TIMEOUT_MS = 120_000;
export const TIMED_OUT = "timed out";

export interface SummaryRequest {
  model: string;
  /** The turns to summarise, oldest first. */
  turns: readonly TranscriptTurn[];
  /** The rendered previous record, to merge. */
  previous?: string;
  focus?: string;
  /** The model's window in tokens, when known. */
  window?: number;
  signal?: AbortSignal;
  timeoutMs?: number;
  /** How a transcript turn is rendered (mid-run compaction renders tool exchanges itself). */
  transcript?: (limit: number) => string;
  client?: (model: string) => { provider: ChatClient; modelId: string };
}

export type SummaryFailure = "no-model" | "aborted" | "unusable" | "call-failed";

export type SummaryOutcome =
  | { ok: true; record: SummaryRecord; rendered: string; merged: boolean; transcript: string; restored: number }
  | { ok: false; reason: SummaryFailure; detail?: UnusableDetail | string };

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}

async function callModel(
  request: SummaryRequest,
  prompt: string,
  maxTokens: number,
): Promise<{ ok: true; text: string } | { ok: false; reason: "aborted" | "call-failed"; detail?: string }> {
  const timeout = new AbortController();
  const timer = setTimeout(() => timeout.abort(), request.timeoutMs ?? SUMMARY_TIMEOUT_MS);
  const combined = new AbortController();
  const stop = () => combined.abort();
  request.signal?.addEventListener("abort", stop, { once: true });
  timeout.signal.addEventListener("abort", stop, { once: true });
  const outcome = () =>
    request.signal?.aborted
      ? ({ ok: false, reason: "aborted" } as const)
      : ({ ok: false, reason: "call-failed", detail: TIMED_OUT } as const);
  try {
    if (request.signal?.aborted) return { ok: false, reason: "aborted" };
    const { provider, modelId } = (request.client ?? getProviderForModel)(request.model);
    let text = "";
    for await (const chunk of provider.chatStream(modelId, [{ role: "user", content: prompt }], {
      temperature: SUMMARY_TEMPERATURE,
      maxTokens,
      thinking: false,
      signal: combined.signal,
    })) {
      if (chunk.content) text += chunk.content;
    }
    if (combined.signal.aborted) return outcome();
    return { ok: true, text: stripThinkingForDisplay(text) };
  } catch (error) {
    if (combined.signal.aborted) return outcome();
    return { ok: false, reason: "call-failed", detail: errorText(error) };
  } finally {
    clearTimeout(timer);
    request.signal?.removeEventListener("abort", stop);
  }
}

async function writeOnce(request: SummaryRequest): Promise<SummaryOutcome> {
  const answerTokens = summaryAnswerTokens(request.previous);
  const limit = transcriptLimit(request.window, answerTokens, request.previous);
  const transcript = request.transcript ? request.transcript(limit) : buildTranscript(request.turns, limit);
  if (smallestRenderedLength() > transcript.length / 2) return { ok: false, reason: "unusable", detail: "not-smaller" };

  const prompt = request.previous
    ? mergeSummaryPrompt(renderSummary(recordFromRendered(request.previous)) || request.previous, transcript, request.focus)
    : firstSummaryPrompt(transcript, request.focus);
  const answer = await callModel(request, prompt, answerTokens);
  if (!answer.ok) return answer;
  if (!answer.text.trim()) return { ok: false, reason: "unusable", detail: "empty answer" };

  let record = parseSummary(answer.text);
  let restored = 0;
  if (request.previous) {
    const repaired = repairMerge(recordFromRendered(request.previous), record, transcript);
    record = repaired.record;
    restored = repaired.restored;
  }
  const userTurnsLength = request.turns
    .filter((turn) => turn.role === "user")
    .reduce((sum, turn) => sum + turn.text.length, 0);
  const unusable = unusableReason(record, {
    previousLength: request.previous?.length ?? 0,
    userTurnsLength,
    transcriptLength: transcript.length,
  });
  if (unusable) return { ok: false, reason: "unusable", detail: unusable };
  return { ok: true, record, rendered: renderSummary(record), merged: Boolean(request.previous), transcript, restored };
}

export async function writeSummary(request: SummaryRequest): Promise<SummaryOutcome> {
  if (!request.model) return { ok: false, reason: "no-model" };
  const first = await writeOnce(request);
  if (first.ok || !request.previous || first.reason === "aborted" || first.reason === "no-model") return first;
  return writeOnce({ ...request, previous: undefined });
}
