// "New" on the coding surface: the current run stops and a fresh coding
// conversation opens on the same working folder.
import { useAgentModeStore } from "../../agent/agent_mode_store";
import { useCodexStore } from "../../agent/stores/codex_store";
import { isCodexRunning, stopCodex } from "../../codex/use_codex_agent";
import { useModelStore } from "../../models/model_store";
import { useChatStore } from "../store";

/** Opens a new coding conversation that keeps the folder of `conversationId`; answers its id. */
export function startNewCodingSession(conversationId: string): string | null {
  const chat = useChatStore.getState();
  const current = chat.conversations.find((entry) => entry.id === conversationId);
  const model = useModelStore.getState().activeModel ?? current?.model;
  if (!model) return null;
  if (isCodexRunning(conversationId)) stopCodex(conversationId);
  const codex = useCodexStore.getState();
  const folder = codex.threads[conversationId]?.workingDirectory ?? codex.workingDirectory;
  const id = chat.createConversation(model, "", "codex");
  codex.setThreadWorkingDirectory(id, folder ?? null);
  // A bound agent workspace goes with the folder.
  const workspace = useAgentModeStore.getState().workspaces[conversationId];
  if (workspace) useAgentModeStore.getState().setWorkspace(id, workspace);
  chat.setActiveConversation(id);
  return id;
}
