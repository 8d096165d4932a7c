// Manual and automatic compaction of a stored conversation: the older turns,
// minus what the last summary already covers, are summarised (merged with
// that summary) and the record is stored on the conversation.
import { estimateTokens } from "../context/token_estimate";
import type { CompactionRecord, Message } from "../store";
import { compactionChain } from "./apply";
import { compactionChat, newId } from "./chat_access";
import { modelSendBudget } from "./send_budget";
import type { CompactResult } from "./result_text";
import { writeSummary, type SummaryRequest } from "./summary_call";
import { messageTokens } from "./tokens";

export const KEPT_TAIL = { windowShare: 0.25, min: 4, max: 20, minUnknownWindow: 6 } as const;

export interface CompactRequest {
  conversationId: string;
  model: string;
  trigger: "manual" | "auto";
  focus?: string;
  /** The window to plan with; the model's send budget when absent. */
  window?: number;
  /** Where the send budget comes from when no window is given. */
  sendBudget?: (model: string) => Promise<number | undefined>;
  signal?: AbortSignal;
  /** Test seams of the summary call. */
  timeoutMs?: number;
  client?: SummaryRequest["client"];
}

/** The non-system messages with text: what a summary can stand in for. */
export function usableMessages(messages: readonly Message[]): Message[] {
  return messages.filter((message) => message.role !== "system" && message.content.trim().length > 0);
}

/** How many of the newest usable messages stay whole. */
export function keptTailCount(usable: readonly Message[], window: number | undefined): number {
  if (!window || window <= 0) return Math.min(KEPT_TAIL.minUnknownWindow, usable.length);
  const room = window * KEPT_TAIL.windowShare;
  let tokens = 0;
  let count = 0;
  while (count < usable.length && count < KEPT_TAIL.max) {
    const cost = messageTokens(usable[usable.length - 1 - count]);
    if (count >= KEPT_TAIL.min && tokens + cost > room) break;
    tokens += cost;
    count += 1;
  }
  return count;
}

export async function compactConversation(request: CompactRequest): Promise<CompactResult> {
  const chat = compactionChat();
  const conversation = chat.conversation(request.conversationId);
  if (!conversation) return { ok: false, reason: "no-conversation" };
  if (!request.model) return { ok: false, reason: "no-model" };
  if (request.signal?.aborted) return { ok: false, reason: "aborted" };

  const window = request.window ?? (await (request.sendBudget ?? modelSendBudget)(request.model));
  if (request.signal?.aborted) return { ok: false, reason: "aborted" };
  const messages = conversation.messages;
  const position = new Map(messages.map((message, index) => [message.id, index]));
  const usable = usableMessages(messages);
  const older = usable.slice(0, usable.length - keptTailCount(usable, window));
  const chain = compactionChain(new Set(position.keys()), conversation.compactions);
  const coveredAt = chain.length > 0 ? (position.get(chain[chain.length - 1].upToMessageId) ?? -1) : -1;
  const fresh = older.filter((message) => (position.get(message.id) ?? -1) > coveredAt);
  if (fresh.length === 0) {
    const covered = chain.length > 0 && older.length > 0;
    return { ok: false, reason: "nothing-to-compact", detail: covered ? "already-compacted" : undefined };
  }

  const previous = chain.length > 0 ? chain.map((record) => record.summary).join("\n\n") : undefined;
  const outcome = await writeSummary({
    model: request.model,
    turns: fresh.map((message) => ({ role: message.role, text: message.content })),
    previous,
    focus: request.focus,
    window,
    signal: request.signal,
    timeoutMs: request.timeoutMs,
    client: request.client,
  });
  if (!outcome.ok) return { ok: false, reason: outcome.reason, detail: outcome.detail };
  if (request.signal?.aborted) return { ok: false, reason: "aborted" };

  // The chat may have been deleted while the model wrote.
  const current = chat.conversation(request.conversationId);
  if (!current) return { ok: false, reason: "no-conversation" };
  const tokensBefore = estimateTokens(outcome.transcript) + (outcome.merged && previous ? estimateTokens(previous) : 0);
  const tokensAfter = estimateTokens(outcome.rendered);
  const record: CompactionRecord = {
    id: `cmp-${newId()}`,
    summary: outcome.rendered,
    upToMessageId: fresh[fresh.length - 1].id,
    replaced: fresh.length,
    atMessageCount: current.messages.length,
    tokensBefore,
    tokensAfter,
    trigger: request.trigger,
    at: Date.now(),
    merged: outcome.merged,
  };
  chat.recordCompaction(request.conversationId, record);
  return { ok: true, record, summarised: fresh.length, savedTokens: Math.max(0, tokensBefore - tokensAfter) };
}
