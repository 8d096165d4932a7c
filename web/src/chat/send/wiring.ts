// Compaction reaches the conversation store through a small interface; the
// send pipeline, its main caller, connects the real store.
import { setCompactionChat } from "../compaction";
import { useChatStore } from "../store";

export function wireCompactionChat(): void {
  setCompactionChat({
    conversation: (id) => useChatStore.getState().conversations.find((conversation) => conversation.id === id),
    recordCompaction: (id, record) => useChatStore.getState().recordCompaction(id, record),
    addMessage: (id, message) => useChatStore.getState().addMessage(id, message),
    insertMessageBefore: (id, beforeId, message) => useChatStore.getState().insertMessageBefore(id, beforeId, message),
    updateMessageContent: (id, messageId, content) => useChatStore.getState().updateMessageContent(id, messageId, content),
  });
}

wireCompactionChat();
