// Small builders for the conversation store's tests.
import type { Conversation, Message } from "./types";

let counter = 0;

export function msg(role: Message["role"], content: string, extra: Partial<Message> = {}): Message {
  counter += 1;
  return { id: extra.id ?? `m${counter}`, role, content, timestamp: counter, ...extra };
}

export function conv(messages: Message[], extra: Partial<Conversation> = {}): Conversation {
  counter += 1;
  return {
    id: extra.id ?? `c${counter}`,
    title: "Chat",
    messages,
    model: "llama3",
    systemPrompt: "",
    mode: "kh",
    createdAt: 1,
    updatedAt: 1,
    personaEnabled: false,
    ...extra,
  };
}
