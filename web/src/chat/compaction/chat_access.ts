// What compaction needs of the conversation store: the store itself, or a
// small fake that tests put in its place.
import { useChatStore, type CompactionRecord, type Conversation, type Message } from "../store";

export interface CompactionChat {
  conversation(id: string): Conversation | undefined;
  recordCompaction(conversationId: string, record: CompactionRecord): void;
  addMessage(conversationId: string, message: Message): void;
  insertMessageBefore(conversationId: string, beforeId: string, message: Message): void;
  updateMessageContent(conversationId: string, messageId: string, content: string): void;
}

const STORE_CHAT: CompactionChat = {
  conversation: (id) => useChatStore.getState().conversations.find((conversation) => conversation.id === id),
  recordCompaction: (conversationId, record) => useChatStore.getState().recordCompaction(conversationId, record),
  addMessage: (conversationId, message) => useChatStore.getState().addMessage(conversationId, message),
  insertMessageBefore: (conversationId, beforeId, message) =>
    useChatStore.getState().insertMessageBefore(conversationId, beforeId, message),
  updateMessageContent: (conversationId, messageId, content) =>
    useChatStore.getState().updateMessageContent(conversationId, messageId, content),
};

let chat: CompactionChat = STORE_CHAT;

/** Puts another store in place (tests); null goes back to the conversation store. */
export function setCompactionChat(next: CompactionChat | null): void {
  chat = next ?? STORE_CHAT;
}

export function compactionChat(): CompactionChat {
  return chat;
}

export function newId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** A system notice ("info" or "warn") with the given id and text. */
export function noticeMessage(id: string, notice: "info" | "warn", content: string, now = Date.now()): Message {
  return { id, role: "system", notice, content, timestamp: now };
}
