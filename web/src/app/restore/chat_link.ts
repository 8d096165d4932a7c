// The conversation store as the restore and the backup timer reach it.
import { useChatStore } from "../../chat/store";
import { registerChatRestorePort, type RestoredConversation } from "./ports";

function whenChatHydrated(): Promise<void> {
  if (useChatStore.persist.hasHydrated()) return Promise.resolve();
  return new Promise((resolve) => {
    const off = useChatStore.persist.onFinishHydration(() => {
      off();
      resolve();
    });
  });
}

registerChatRestorePort({
  whenHydrated: whenChatHydrated,
  conversations: () => useChatStore.getState().conversations,
  importConversations: (list, mode) => useChatStore.getState().importConversations(list as RestoredConversation[], mode),
  subscribe: (listener) =>
    useChatStore.subscribe((state, previous) => {
      if (state.conversations !== previous.conversations || state.activeConversationId !== previous.activeConversationId) listener();
    }),
});
