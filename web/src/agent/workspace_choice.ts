// The agent workspace dialog's actions ("Where should the agent work?",
// "Add more repos?"): the chat's own sandbox, a picked folder, or the last
// folder used again once the backend has accepted it.
import { backendCall } from "../bridge/backend";
import { useAgentModeStore } from "./agent_mode_store";
import { dedupeExtraPaths } from "./dev_fs_jail";
import { errorMessage } from "./tool_text";

export const WORKSPACE_DIALOG_TITLE = "Where should the agent work?";
export const ADD_REPOS_TITLE = "Add more repos?";
export const PICK_FOLDER_LABEL = "Pick a folder…";
export const PICKER_UNAVAILABLE = "Folder picker unavailable (bridge offline?)";

export type WorkspaceChoice = { ok: true; path: string | null } | { ok: false; error: string };

export function chooseSandbox(conversationId: string): void {
  useAgentModeStore.getState().clearWorkspace(conversationId);
}

/** Asks for a folder that becomes a workspace root; null path when the user cancelled. */
export async function pickWorkspaceFolder(conversationId: string, extra = false): Promise<WorkspaceChoice> {
  let path: string | null;
  try {
    path = await backendCall("pick_folder", { asWorkspace: true });
  } catch (error) {
    return { ok: false, error: errorMessage(error) || PICKER_UNAVAILABLE };
  }
  if (!path) return { ok: true, path: null };
  bind(conversationId, path, extra);
  return { ok: true, path };
}

/** Uses the last folder again, after the backend has checked it. */
export async function reuseLastFolder(conversationId: string): Promise<WorkspaceChoice> {
  const path = useAgentModeStore.getState().lastFolder;
  if (!path) return { ok: true, path: null };
  try {
    await backendCall("validate_workspace_folder", { path });
  } catch (error) {
    return { ok: false, error: `Cannot use "${path}" as the workspace: ${errorMessage(error)}. The folder was not taken. Choose one with "Pick a folder…" instead.` };
  }
  bind(conversationId, path, false);
  return { ok: true, path };
}

function bind(conversationId: string, path: string, extra: boolean): void {
  const store = useAgentModeStore.getState();
  const current = store.workspaces[conversationId];
  if (extra && current?.kind === "folder" && current.path) {
    const extraPaths = dedupeExtraPaths(current.path, [...(current.extraPaths ?? []), path]);
    store.setWorkspace(conversationId, { ...current, extraPaths });
    return;
  }
  store.setWorkspace(conversationId, { kind: "folder", path, extraPaths: [] });
}
