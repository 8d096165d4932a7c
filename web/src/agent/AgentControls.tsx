// The Agent switch above the message box, and beside it, while Agent is on,
// the button that says where the agent works ("Sandbox" or the bound
// folder's name) and opens the workspace dialog.
import { Bot, Folder, FolderPlus, ShieldCheck } from "lucide-react";
import { useState } from "react";
import { conversationForTurn } from "../chat/send/plain_turn";
import { useChatStore } from "../chat/store";
import { useModelStore } from "../models/model_store";
import { AgentWorkspaceDialog, SANDBOX_LABEL } from "./AgentWorkspaceDialog";
import { useAgentModeStore } from "./agent_mode_store";
import { ADD_REPOS_TITLE } from "./workspace_choice";

export const AGENT_LABEL = "Agent";
export const AGENT_TOOLTIP_OFF = "Agent: let the model use tools (files, web, terminal) in this chat. Needs a model that can use tools.";
export const AGENT_TOOLTIP_ON = "Agent is on: the model can use its tools in this chat. Click to turn it off.";
export const WORKSPACE_TOOLTIP = "Where the agent works: this chat's own sandbox or a folder you pick.";

/** The last part of a folder path, for the button; the whole path is its tooltip. */
export function folderLabel(path: string): string {
  const parts = path.replace(/[\\/]+$/, "").split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

export function AgentControls({ conversationId }: { conversationId: string | null }) {
  const agentOn = useAgentModeStore((state) => (conversationId ? state.agentModeActive[conversationId] === true : false));
  const workspace = useAgentModeStore((state) => (conversationId ? state.workspaces[conversationId] : undefined));
  const activeModel = useModelStore((state) => state.activeModel);
  const [dialog, setDialog] = useState<"workspace" | "repos" | null>(null);

  // Without a conversation the switch opens one, as the first message would.
  const toggle = () => {
    const id = conversationId ?? (activeModel ? conversationForTurn(activeModel)?.id : undefined);
    if (!id) return;
    if (!conversationId) useChatStore.getState().setActiveConversation(id);
    useAgentModeStore.getState().toggleAgentMode(id);
  };

  const folder = workspace?.kind === "folder" && workspace.path ? workspace.path : null;
  const extraCount = workspace?.kind === "folder" ? (workspace.extraPaths ?? []).length : 0;

  return (
    <div className="flex items-center gap-1 text-xs" data-testid="agent-controls">
      <button
        type="button"
        aria-pressed={agentOn}
        disabled={!conversationId && !activeModel}
        title={agentOn ? AGENT_TOOLTIP_ON : AGENT_TOOLTIP_OFF}
        className="kh-control flex items-center gap-1 rounded px-2 py-0.5"
        onClick={toggle}
      >
        <Bot size={12} /> {AGENT_LABEL}
      </button>
      {agentOn && conversationId && (
        <>
          <button
            type="button"
            title={folder ? `${WORKSPACE_TOOLTIP} Now: ${folder}` : WORKSPACE_TOOLTIP}
            data-testid="agent-workspace-button"
            className="kh-control flex max-w-[14rem] items-center gap-1 rounded px-2 py-0.5"
            onClick={() => setDialog("workspace")}
          >
            {folder ? <Folder size={12} /> : <ShieldCheck size={12} />}
            <span className="truncate">{folder ? folderLabel(folder) : SANDBOX_LABEL}</span>
            {extraCount > 0 && <span className="opacity-70">+{extraCount}</span>}
          </button>
          {folder && (
            <button type="button" aria-label={ADD_REPOS_TITLE} title={ADD_REPOS_TITLE} className="kh-control rounded px-1 py-0.5" onClick={() => setDialog("repos")}>
              <FolderPlus size={12} />
            </button>
          )}
          <AgentWorkspaceDialog open={dialog !== null} conversationId={conversationId} addRepos={dialog === "repos"} onClose={() => setDialog(null)} />
        </>
      )}
    </div>
  );
}
