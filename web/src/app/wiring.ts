// Connects the shell to the stores other parts of the interface own.
import { useChatStore } from "../chat/store";
import { pickModel, rearmEngineResume, useModelStore } from "../models";
import { showModelNotice } from "../models/notices";
import { REPLACED_NOTICE_MS } from "../models/inventory";
import { startRemotePageTitleSync, useRemoteStore } from "../remote";
import { useCreateStore } from "../create/create_store";
import { registerChatPort, registerModelPort, registerRemotePort, type ShellConversation, type ShellModelState } from "./ports";
import { onModeApplied } from "./services/mode_watch";
import "./chat_store_wiring";
import "../sidebar";
import "../chat/view";
import "../downloads/menu";
import "../update";
import "../release_notes";
import "../cloudswitch";
import "../computer/panel";
import "../pet";
import { startRemoteChatMirror } from "../remote_mirror/remote_mirror";

registerRemotePort({
  refreshStatus: () => useRemoteStore.getState().refreshStatus(),
  startPageTitleSync: () => void startRemotePageTitleSync(),
});

// One snapshot object per store change, so React sees a stable value.
let seen: ReturnType<typeof useModelStore.getState> | null = null;
let snapshot: ShellModelState = { models: [], activeModel: null, lastLocalModel: null, lastCloudModel: null };
function modelSnapshot(): ShellModelState {
  const state = useModelStore.getState();
  if (state !== seen) {
    if (
      !seen ||
      state.models !== seen.models ||
      state.activeModel !== seen.activeModel ||
      state.lastLocalModel !== seen.lastLocalModel ||
      state.lastCloudModel !== seen.lastCloudModel
    ) {
      snapshot = { models: state.models, activeModel: state.activeModel, lastLocalModel: state.lastLocalModel, lastCloudModel: state.lastCloudModel };
    }
    seen = state;
  }
  return snapshot;
}

registerModelPort({
  getState: modelSnapshot,
  subscribe: (listener) => useModelStore.subscribe(listener),
  setActiveModel: (name) => void pickModel(name),
  showModelNotice: (text) => showModelNotice({ key: "model-replaced", text, kind: "info", durationMs: REPLACED_NOTICE_MS }),
  rearmEngineResume,
});

// The Create view renders on the lane of the mode: the cloud in cloud mode, else this machine.
onModeApplied((mode) => useCreateStore.getState().setBackend(mode));

registerChatPort({
  activeConversationId: () => useChatStore.getState().activeConversationId,
  activeConversation: () => (useChatStore.getState().getActiveConversation() as ShellConversation | undefined) ?? null,
  setActiveConversation: (id) => useChatStore.getState().setActiveConversation(id),
  createConversation: (model, systemPrompt, persona) =>
    useChatStore.getState().createConversation(model, systemPrompt, "kh", persona ? { persona } : {}),
  subscribe: (listener) => useChatStore.subscribe(listener),
});

startRemoteChatMirror();
