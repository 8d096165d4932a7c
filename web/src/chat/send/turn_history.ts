// The message list a plain turn sends: the conversation's messages after its
// compactions, capped, with the terse reminder on user turns, older images
// replaced by notes and the whole trimmed to the send budget.
import type { ChatMessage } from "../clients";
import { applyCompactions, systemPromptWithSummary } from "../compaction";
import { capMessages, estimateMessagesTokens, messageTokens, replaceOlderImages, trimToBudget } from "../context";
import type { Conversation, Message } from "../store";

export interface HistoryInput {
  conversation: Pick<Conversation, "messages" | "compactions">;
  systemPrompt: string;
  /** Messages left out (the turn's empty answer). */
  exclude?: ReadonlySet<string>;
  terseReminder?: string | null;
  /** Keeps hidden messages even when empty (an agent run's stored calls). */
  keepHidden?: boolean;
}

function toChatMessage(message: Message, reminder: string | null | undefined): ChatMessage {
  const out: ChatMessage = { role: message.role, content: message.content };
  if (message.role === "user" && reminder) out.content = `${reminder} ${message.content}`;
  if (message.images?.length) out.images = message.images.map(({ data, mimeType }) => ({ data, mimeType }));
  const calls = (message as { tool_calls?: ChatMessage["tool_calls"] }).tool_calls;
  if (calls?.length) out.tool_calls = calls;
  const callId = (message as { tool_call_id?: string }).tool_call_id;
  if (callId) out.tool_call_id = callId;
  return out;
}

// System message first, then the history, at most 380 messages.
export function buildHistory(input: HistoryInput): ChatMessage[] {
  const exclude = input.exclude ?? new Set<string>();
  const usable = input.conversation.messages.filter(
    (message) =>
      !exclude.has(message.id) &&
      message.role !== "system" &&
      (message.content.trim().length > 0 || (message.images?.length ?? 0) > 0 || (input.keepHidden === true && message.hidden === true)),
  );
  const applied = applyCompactions(usable, input.conversation.compactions);
  const system: ChatMessage = { role: "system", content: systemPromptWithSummary(input.systemPrompt, applied.summary) };
  return capMessages([system, ...applied.messages.map((message) => toChatMessage(message, input.terseReminder))]);
}

// Older images become notes, then the list is trimmed with hysteresis.
export function fitToBudget(messages: readonly ChatMessage[], budget: number): ChatMessage[] {
  return trimToBudget(replaceOlderImages(messages), budget);
}

// Drops the oldest messages after the system message until the list fits
// `budget`; the last message always stays. Used for the overflow retry.
export function trimHard(messages: readonly ChatMessage[], budget: number): ChatMessage[] {
  const system = messages[0]?.role === "system" ? [messages[0]] : [];
  const rest = messages.slice(system.length);
  let total = estimateMessagesTokens(messages);
  let start = 0;
  while (start < rest.length - 1 && total > budget) {
    total -= messageTokens(rest[start]);
    start += 1;
  }
  // The history should start at a user message.
  while (start < rest.length - 1 && rest[start].role !== "user") start += 1;
  return [...system, ...rest.slice(start)];
}

// Keeps the system message and the newer half, starting at a user message;
// null when two or fewer non-system messages remain.
export function halveHistory(messages: readonly ChatMessage[]): ChatMessage[] | null {
  const system = messages[0]?.role === "system" ? [messages[0]] : [];
  const rest = messages.slice(system.length);
  if (rest.length <= 2) return null;
  let start = Math.floor(rest.length / 2);
  while (start < rest.length - 1 && rest[start].role !== "user") start += 1;
  return [...system, ...rest.slice(start)];
}
