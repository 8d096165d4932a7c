// The agent workspace dialog: where the agent of a chat works (the chat's own
// sandbox, a picked folder or the last folder again), and in its second form
// which further repositories it may reach beside the bound folder.
import { useState } from "react";
import { Modal, ModalActions, ModalButton } from "../ui/Modal";
import { useAgentModeStore } from "./agent_mode_store";
import {
  ADD_REPOS_TITLE,
  PICK_FOLDER_LABEL,
  WORKSPACE_DIALOG_TITLE,
  chooseSandbox,
  pickWorkspaceFolder,
  reuseLastFolder,
  type WorkspaceChoice,
} from "./workspace_choice";

export const SANDBOX_LABEL = "Sandbox";
export const SANDBOX_DETAIL = "This chat's own folder. The agent cannot reach anything outside it.";
export const LAST_FOLDER_LABEL = "Last folder";

// A choice is a card with its name over a line of detail.
const OPTION_CLASS =
  "flex w-full flex-col items-start gap-0.5 rounded-lg border border-white/10 px-3 py-2 text-left text-sm hover:bg-white/5 disabled:opacity-50";
const OPTION_CHOSEN_CLASS = "border-white/30 bg-white/5";

export interface AgentWorkspaceDialogProps {
  open: boolean;
  conversationId: string;
  /** The "Add more repos?" form: picked folders join the bound one. */
  addRepos?: boolean;
  onClose: () => void;
}

export function AgentWorkspaceDialog({ open, conversationId, addRepos = false, onClose }: AgentWorkspaceDialogProps) {
  const workspace = useAgentModeStore((s) => s.workspaces[conversationId]);
  const lastFolder = useAgentModeStore((s) => s.lastFolder);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const close = () => {
    setError(null);
    onClose();
  };

  // A picker the user cancelled leaves the dialog open; a bound folder closes it
  // in the first form and stays for more in the second.
  const run = async (action: () => Promise<WorkspaceChoice>, closeOnPath: boolean) => {
    setBusy(true);
    setError(null);
    try {
      const choice = await action();
      if (!choice.ok) setError(choice.error);
      else if (choice.path && closeOnPath) close();
    } finally {
      setBusy(false);
    }
  };

  const bound = workspace?.kind === "folder" && workspace.path ? workspace.path : null;
  const extras = workspace?.kind === "folder" ? (workspace.extraPaths ?? []) : [];
  const showLast = !addRepos && lastFolder !== null && lastFolder !== bound;

  return (
    <Modal open={open} onClose={close} title={addRepos ? ADD_REPOS_TITLE : WORKSPACE_DIALOG_TITLE}>
      {addRepos ? (
        <ul className="mb-3 flex flex-col gap-1 text-sm" aria-label="Folders the agent can reach">
          {bound && <li className="truncate font-medium" title={bound}>{bound}</li>}
          {extras.map((path) => (
            <li key={path} className="truncate opacity-80" title={path}>
              {path}
            </li>
          ))}
        </ul>
      ) : (
        <div className="flex flex-col gap-2">
          <button
            type="button"
            disabled={busy}
            aria-pressed={!bound}
            className={`${OPTION_CLASS} ${!bound ? OPTION_CHOSEN_CLASS : ""}`}
            onClick={() => {
              chooseSandbox(conversationId);
              close();
            }}
          >
            <span className="font-medium">{SANDBOX_LABEL}</span>
            <span className="text-xs opacity-70">{SANDBOX_DETAIL}</span>
          </button>
          {showLast && (
            <button
              type="button"
              disabled={busy}
              className={OPTION_CLASS}
              onClick={() => void run(() => reuseLastFolder(conversationId), true)}
            >
              <span className="font-medium">{LAST_FOLDER_LABEL}</span>
              <span className="w-full truncate text-xs opacity-70" title={lastFolder}>
                {lastFolder}
              </span>
            </button>
          )}
        </div>
      )}
      {error && (
        <p role="alert" className="mt-3 text-sm text-red-500">
          {error}
        </p>
      )}
      <ModalActions>
        <ModalButton onClick={close}>{addRepos ? "Done" : "Cancel"}</ModalButton>
        <ModalButton variant="primary" disabled={busy} onClick={() => void run(() => pickWorkspaceFolder(conversationId, addRepos), !addRepos)}>
          {PICK_FOLDER_LABEL}
        </ModalButton>
      </ModalActions>
    </Modal>
  );
}
