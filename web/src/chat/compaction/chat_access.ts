// What compaction needs of the conversation store. The store registers
// itself here; tests may put a small fake in its place.
import type { CompactionRecord, Conversation, Message } from "../store";

export interface CompactionChat {
  conversation(id: string): Conversation | undefined;
  recordCompaction(conversationId: string, record: CompactionRecord): void;
  addMessage(conversationId: string, message: Message): void;
  insertMessageBefore(conversationId: string, beforeId: string, message: Message): void;
  updateMessageContent(conversationId: string, messageId: string, content: string): void;
}

let chat: CompactionChat | null = null;

export function setCompactionChat(next: CompactionChat | null): void {
  chat = next;
}

export function compactionChat(): CompactionChat | null {
  return chat;
}

export function newId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

/** A system notice ("info" or "warn") with the given id and text. */
export function noticeMessage(id: string, notice: "info" | "warn", content: string, now = Date.now()): Message {
  return { id, role: "system", notice, content, timestamp: now };
}
