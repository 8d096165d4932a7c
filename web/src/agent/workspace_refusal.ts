// The note the user sees when the agent's file tools were refused because a
// path lay outside the chat's workspace, and no later call got anywhere: it
// tells them how to give the agent that folder.
import { useChatStore } from "../chat/store";
import { isFileTool, isWorkspaceRefusal, WORKSPACE_REFUSAL_USER_TEXT } from "./tool_hints";
import type { ToolCallResult } from "./types";

/** Whether the run's calls, in order, end on a file tool refused as outside the workspace. */
export function endsOnWorkspaceRefusal(results: readonly ToolCallResult[]): boolean {
  let refused = false;
  for (const result of results) {
    if (result.status === "completed" || result.status === "cached") refused = false;
    else if (result.status === "failed" && isFileTool(result.toolName) && isWorkspaceRefusal(`${result.error ?? ""}\n${result.result ?? ""}`)) refused = true;
  }
  return refused;
}

/** Shows the note in the conversation once: not again while it is the last message. */
export function showWorkspaceRefusal(conversationId: string, results: readonly ToolCallResult[]): boolean {
  if (!endsOnWorkspaceRefusal(results)) return false;
  const chat = useChatStore.getState();
  const conversation = chat.conversations.find((c) => c.id === conversationId);
  if (!conversation) return false;
  const last = conversation.messages.at(-1);
  if (last?.role === "system" && last.content === WORKSPACE_REFUSAL_USER_TEXT) return false;
  chat.addMessage(conversationId, {
    id: `notice-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`,
    role: "system",
    content: WORKSPACE_REFUSAL_USER_TEXT,
    notice: "info",
    timestamp: Date.now(),
  });
  return true;
}
