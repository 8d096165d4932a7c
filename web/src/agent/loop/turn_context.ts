// The tool-run context of an agent turn: the chat's workspace (per chat, else
// the default folder of the settings), its slug and the turn's modes. The
// run becomes the current one, so tools started from it know their model.
import { useSettingsStore } from "../../stores/settings_store";
import { useAgentModeStore } from "../agent_mode_store";
import { createRunContext, currentRunContext, setCurrentRunContext } from "../run_context";
import type { RunContext, WorkspaceBinding } from "../types";

export function chatWorkspace(conversationId: string): WorkspaceBinding | null {
  const own = useAgentModeStore.getState().workspaces[conversationId];
  if (own) return own;
  const folder = useSettingsStore.getState().settings.defaultWorkspace;
  return folder ? { kind: "folder", path: folder } : null;
}

export interface TurnContextInput {
  conversationId: string;
  model: string;
  readOnly?: boolean;
  /** Chat-tools turns make files as artifacts in the chat instead of writing them. */
  artifactMode?: boolean;
  /** What another agent sharing the loop sets itself (the coding agent's mode and folder). */
  overrides?: Partial<Pick<RunContext, "mode" | "workspace">>;
}

export function openTurnContext(input: TurnContextInput): RunContext {
  const ctx = createRunContext({
    conversationId: input.conversationId,
    chatId: useAgentModeStore.getState().workspaceSlugs[input.conversationId] ?? input.conversationId,
    workspace: chatWorkspace(input.conversationId),
    model: input.model,
    readOnlyShellTurn: input.readOnly === true,
    artifactMode: input.artifactMode === true,
    ...input.overrides,
  });
  setCurrentRunContext(ctx);
  return ctx;
}

/** The turn's context stops being the current one, unless a newer turn took over. */
export function closeTurnContext(ctx: RunContext): void {
  if (currentRunContext()?.token === ctx.token) setCurrentRunContext(null);
}
