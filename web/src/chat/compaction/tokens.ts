// Token counts compaction works with: a message costs its text tokens (with
// its tool calls) plus 4, as the chat context services count it.
import { messageTokens as contextMessageTokens } from "../context";
import type { ChatMessage } from "../clients";

export interface CountedMessage {
  role: string;
  content: string;
  tool_calls?: ChatMessage["tool_calls"];
}

export function messageTokens(message: CountedMessage): number {
  return contextMessageTokens(message as ChatMessage);
}

export function listTokens(messages: readonly CountedMessage[]): number {
  return messages.reduce((sum, message) => sum + messageTokens(message), 0);
}
