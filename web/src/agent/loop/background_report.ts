// Finished background tasks go back to the main agent as a user message, once
// each, but never between an assistant's tool calls and their results.
import type { ChatMessage } from "../../chat/clients";
import { backgroundReport } from "../sub_agents";

/** The last message is an assistant message that calls tools, natively or as markup. */
export function endsWithToolCall(messages: readonly ChatMessage[]): boolean {
  const last = messages.at(-1);
  if (!last || last.role !== "assistant") return false;
  return Boolean(last.tool_calls?.length) || last.content.includes("<tool_call>");
}

/** Adds the unreported background results to `messages`; true when it did. */
export function appendBackgroundReport(messages: ChatMessage[], conversationId: string): boolean {
  if (endsWithToolCall(messages)) return false;
  const report = backgroundReport(conversationId);
  if (!report) return false;
  messages.push({ role: "user", content: report });
  return true;
}
