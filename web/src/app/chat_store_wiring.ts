// Connects the conversation store to the parts that reach it through
// registration points: the model store notes picks on the open conversation
// and asks for its group members; Remote Access is undispatched when its
// conversation is deleted; the documents of a chat and the agent's
// per-chat state go and come with it. It lives with the shell, above every
// part it ties together, so the store itself imports none of them.
import { AGENT_SIDE_STATE } from "../agent/conversation_rules";
import { DOCUMENTS_COPY_FAILURE_LOG, registerConversationSideState, setRemoteDispatchHooks, useChatStore } from "../chat/store";
import { useRagStore } from "../documents";
import { registerActiveModelNote, registerOpenGroupModels } from "../models";
import { useRemoteStore } from "../remote";
import "../slash/loop"; // registers that a chat's loop and goal go with it

const chat = () => useChatStore.getState();

export function wireConversationStore(): void {
  registerActiveModelNote((modelKey) => {
    if (modelKey) chat().setActiveConversationModel(modelKey);
  });
  registerOpenGroupModels(() => {
    const open = chat().getActiveConversation();
    return open?.groupModels && open.groupModels.length >= 2 ? open.groupModels : [];
  });
  setRemoteDispatchHooks({
    dispatchedConversationId: () => useRemoteStore.getState().dispatchedConversationId,
    undispatch: () => useRemoteStore.getState().undispatch(),
  });
  registerConversationSideState({
    name: "documents",
    drop: (id) => useRagStore.getState().removeConversation(id),
    copy: (fromId, toId) => useRagStore.getState().copyConversation(fromId, toId),
    copyFailureLog: DOCUMENTS_COPY_FAILURE_LOG,
  });
  registerConversationSideState(AGENT_SIDE_STATE);
}

wireConversationStore();
