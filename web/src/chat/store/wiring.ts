// Connects the conversation store to the stores that reach it through
// registration points: the model store notes picks on the open conversation
// and asks for its group members; Remote Access is undispatched when its
// conversation is deleted.
import { registerActiveModelNote, registerOpenGroupModels } from "../../models";
import { useRemoteStore } from "../../remote";
import { useChatStore } from "./chat_store";
import { setRemoteDispatchHooks } from "./side_state";

export function wireConversationStore(): void {
  registerActiveModelNote((modelKey) => {
    if (modelKey) useChatStore.getState().setActiveConversationModel(modelKey);
  });
  registerOpenGroupModels(() => {
    const open = useChatStore.getState().getActiveConversation();
    return open?.groupModels && open.groupModels.length >= 2 ? open.groupModels : [];
  });
  setRemoteDispatchHooks({
    dispatchedConversationId: () => useRemoteStore.getState().dispatchedConversationId,
    undispatch: () => useRemoteStore.getState().undispatch(),
  });
}

wireConversationStore();
