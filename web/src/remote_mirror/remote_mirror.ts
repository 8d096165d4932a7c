// Puts the messages of a phone's remote chat into the desktop's
// conversations: coding-agent chats into coding conversations of their own,
// plain chats into the conversation the remote panel dispatched.
import { shellApi } from "../bridge/shell";
import { useChatStore } from "../chat/store";
import type { Conversation, Message } from "../chat/store/types";
import { extractMemoriesFrom } from "../memory/extraction_point";
import { useModelStore } from "../models";
import { useRemoteStore } from "../remote";

export const REMOTE_CHAT_EVENT = "remote-chat-message";
export const MOBILE_CODING_TITLE = "Mobile Coding Agent";

export interface RemoteChatPayload {
  role?: unknown;
  content?: unknown;
  mode?: unknown;
  chat_id?: unknown;
  chat_title?: unknown;
  model?: unknown;
}

export function mirroredMessageId(now = Date.now()): string {
  const random = Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `remote-${now}-${random}`;
}

export function mobileTag(chatId: unknown): string {
  return `[mobile:${typeof chatId === "string" && chatId ? chatId : "mobile-codex"}]`;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function codingConversation(payload: RemoteChatPayload): string {
  const key = text(payload.chat_id) || "mobile-codex";
  const tag = mobileTag(key);
  const store = useChatStore.getState();
  const found = store.conversations.find(
    (c) => c.mode === "codex" && ((c.title ?? "").includes(tag) || (c as Conversation & { remoteChatId?: string }).remoteChatId === key),
  );
  if (found) return found.id;
  const model = useModelStore.getState().activeModel ?? text(payload.model);
  const id = store.createConversation(model, "", "codex");
  const title = text(payload.chat_title).trim() || MOBILE_CODING_TITLE;
  store.renameConversation(id, `${title}  ${tag}`);
  return id;
}

function isRepeat(conversation: Conversation | undefined, role: string, content: string): boolean {
  const last = conversation?.messages[conversation.messages.length - 1];
  return !!last && last.role === role && last.content === content;
}

// Answers the conversation the message went into, or nothing when it was dropped.
export function mirrorRemoteMessage(payload: RemoteChatPayload): string | null {
  if (!payload || typeof payload !== "object") return null;
  const role = payload.role;
  const content = payload.content;
  if ((role !== "user" && role !== "assistant") || typeof content !== "string" || !content) return null;
  const conversationId =
    payload.mode === "codex" ? codingConversation(payload) : useRemoteStore.getState().dispatchedConversationId;
  if (!conversationId) return null;
  const store = useChatStore.getState();
  const conversation = store.conversations.find((c) => c.id === conversationId);
  if (!conversation && payload.mode !== "codex") return null;
  if (isRepeat(conversation, role, content)) return conversationId;
  const message: Message = { id: mirroredMessageId(), role, content, timestamp: Date.now() };
  store.addMessage(conversationId, message);
  if (role === "assistant" && payload.mode !== "codex" && conversation) {
    const before = [...conversation.messages].reverse().find((m) => m.role === "user");
    void extractMemoriesFrom({
      userText: before?.content ?? "",
      assistantText: content,
      scope: conversation.memoryScope,
      window: "backend-default",
    }).catch(() => {});
  }
  return conversationId;
}

let started = false;

// One listener for the life of the page, in the desktop shell only.
export function startRemoteChatMirror(): void {
  const shell = shellApi();
  if (started || !shell) return;
  started = true;
  void shell.listen(REMOTE_CHAT_EVENT, (event) => {
    mirrorRemoteMessage((event.payload ?? {}) as RemoteChatPayload);
  });
}
