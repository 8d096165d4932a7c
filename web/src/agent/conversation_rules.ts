// What the agent's per-conversation stores do when a chat is deleted or
// copied. A deleted chat loses its permission overrides, its plan, its staged
// changes, its coding-agent state and any workflow question still open; a
// copy takes over the agent switch, the workspace, the coding mode and the
// permission overrides, and a full copy also the plan.
import type { ConversationSideState } from "../chat/store/side_state";
import { useAgentModeStore } from "./agent_mode_store";
import { usePermissionStore } from "./permission_store";
import { useCodexConfirmStore } from "./stores/codex_confirm_store";
import { useCodexStore } from "./stores/codex_store";
import { useStagedChangesStore } from "./stores/staged_changes_store";
import { useTodoStore } from "./todo_store";
import { cancelWorkflowQuestions } from "./workflow_questions";

export function dropAgentConversation(conversationId: string): void {
  usePermissionStore.getState().clearConversationOverrides(conversationId);
  useTodoStore.getState().clearTodos(conversationId);
  useStagedChangesStore.getState().clear(conversationId);
  useCodexStore.getState().dropConversation(conversationId);
  useCodexConfirmStore.getState().cancel(conversationId);
  cancelWorkflowQuestions(conversationId);
}

export function copyAgentConversation(fromId: string, toId: string, options: { full: boolean }): void {
  const overrides = usePermissionStore.getState().conversationOverrides[fromId];
  if (overrides) {
    usePermissionStore.setState((state) => ({ conversationOverrides: { ...state.conversationOverrides, [toId]: { ...overrides } } }));
  }
  const mode = useAgentModeStore.getState();
  const active = mode.agentModeActive[fromId];
  const workspace = mode.workspaces[fromId];
  useAgentModeStore.setState((state) => ({
    agentModeActive: active === undefined ? state.agentModeActive : { ...state.agentModeActive, [toId]: active },
    workspaces: workspace ? { ...state.workspaces, [toId]: structuredClone(workspace) } : state.workspaces,
  }));
  const codingMode = useCodexStore.getState().modeByConversation[fromId];
  if (codingMode) {
    useCodexStore.setState((state) => ({ modeByConversation: { ...state.modeByConversation, [toId]: codingMode } }));
  }
  if (options.full) {
    const plan = useTodoStore.getState().getTodos(fromId);
    if (plan.length > 0) useTodoStore.getState().setTodos(toId, plan);
  }
}

export const AGENT_SIDE_STATE: ConversationSideState = {
  name: "agent",
  drop: dropAgentConversation,
  copy: copyAgentConversation,
};
