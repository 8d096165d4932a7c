// Agent mode per conversation: whether it is on, the bound workspace, and the
// pinned workspace slug the tools send as the chat id.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import type { WorkspaceBinding } from "./types";

export const AGENT_MODE_KEY = "velto-ai-agent-mode";

interface AgentModeData {
  agentModeActive: Record<string, boolean>;
  workspaces: Record<string, WorkspaceBinding>;
  workspaceSlugs: Record<string, string>;
  lastFolder: string | null;
  sandboxLevel: string;
  tutorialCompleted: boolean;
  newChatHintDismissed: boolean;
}

interface AgentModeState extends AgentModeData {
  setAgentModeActive: (conversationId: string, active: boolean) => void;
  toggleAgentMode: (conversationId: string) => void;
  isActive: (conversationId: string) => boolean;
  setWorkspace: (conversationId: string, workspace: WorkspaceBinding) => void;
  clearWorkspace: (conversationId: string) => void;
  pinWorkspaceSlug: (conversationId: string, slug: string) => void;
  setSandboxLevel: (level: string) => void;
  setTutorialCompleted: (done: boolean) => void;
  resetTutorial: () => void;
  setNewChatHintDismissed: (dismissed: boolean) => void;
}

export const useAgentModeStore = create<AgentModeState>()(
  persist(
    (set, get) => ({
      agentModeActive: {},
      workspaces: {},
      workspaceSlugs: {},
      lastFolder: null,
      sandboxLevel: "restricted",
      tutorialCompleted: false,
      newChatHintDismissed: false,
      setAgentModeActive: (conversationId, active) =>
        set({ agentModeActive: { ...get().agentModeActive, [conversationId]: active } }),
      toggleAgentMode: (conversationId) => get().setAgentModeActive(conversationId, !get().isActive(conversationId)),
      isActive: (conversationId) => get().agentModeActive[conversationId] === true,
      setWorkspace: (conversationId, workspace) =>
        set({
          workspaces: { ...get().workspaces, [conversationId]: workspace },
          lastFolder: workspace.kind === "folder" && workspace.path ? workspace.path : get().lastFolder,
        }),
      clearWorkspace: (conversationId) => {
        const workspaces = { ...get().workspaces };
        delete workspaces[conversationId];
        set({ workspaces });
      },
      pinWorkspaceSlug: (conversationId, slug) => set({ workspaceSlugs: { ...get().workspaceSlugs, [conversationId]: slug } }),
      setSandboxLevel: (level) => set({ sandboxLevel: level }),
      setTutorialCompleted: (done) => set({ tutorialCompleted: done }),
      resetTutorial: () => set({ tutorialCompleted: false }),
      setNewChatHintDismissed: (dismissed) => set({ newChatHintDismissed: dismissed }),
    }),
    {
      name: AGENT_MODE_KEY,
      storage: quotaStorage<AgentModeData>(),
      partialize: (state): AgentModeData => ({
        agentModeActive: state.agentModeActive,
        workspaces: state.workspaces,
        workspaceSlugs: state.workspaceSlugs,
        lastFolder: state.lastFolder,
        sandboxLevel: state.sandboxLevel,
        tutorialCompleted: state.tutorialCompleted,
        newChatHintDismissed: state.newChatHintDismissed,
      }),
    },
  ),
);
