// The chat id the tools send: a workspace folder name pinned per conversation,
// reusing a folder that already exists for it.
import { backendCall } from "../bridge/backend";
import { useAgentModeStore } from "./agent_mode_store";

export const REMOTE_CHAT_ID = "__remote__";

type SlugGlobal = typeof globalThis & { __kh_agent_workspace_dirs__?: Promise<string[]> };

export function shortConversationId(conversationId: string): string {
  return conversationId.replace(/-/g, "").slice(0, 6) || "noid";
}

export function titleSlug(title: string): string {
  return title
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 40);
}

/** The existing folder for this short id, or the title slug joined with it. */
export function chooseWorkspaceSlug(title: string, conversationId: string, existing: readonly string[]): string {
  const short = shortConversationId(conversationId);
  if (short !== "noid") {
    const match = [...existing].sort().find((name) => name === short || name.endsWith(`-${short}`));
    if (match) return match;
  }
  const slug = titleSlug(title);
  return slug ? `${slug}-${short}` : short;
}

function existingWorkspaceDirs(): Promise<string[]> {
  const g = globalThis as SlugGlobal;
  g.__kh_agent_workspace_dirs__ ??= backendCall("list_agent_workspaces").then(
    (dirs) => (Array.isArray(dirs) ? dirs.filter((d): d is string => typeof d === "string") : []),
    () => [],
  );
  return g.__kh_agent_workspace_dirs__;
}

export function forgetWorkspaceDirsForTests(): void {
  delete (globalThis as SlugGlobal).__kh_agent_workspace_dirs__;
}

/** The pinned slug of the conversation, choosing and pinning it the first time. */
export async function workspaceSlugFor(conversationId: string, title: string): Promise<string> {
  const pinned = useAgentModeStore.getState().workspaceSlugs[conversationId];
  if (pinned) return pinned;
  const slug = chooseWorkspaceSlug(title, conversationId, await existingWorkspaceDirs());
  useAgentModeStore.getState().pinWorkspaceSlug(conversationId, slug);
  return slug;
}
