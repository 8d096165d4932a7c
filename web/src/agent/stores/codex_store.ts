// The coding agent's state: working folder, per-conversation mode with its
// parked and pre-plan choices, plan approvals and each conversation's event
// thread. Only the folder, the modes and the last picked mode persist.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { plainStorage } from "../../stores/quota_storage";
import { isCodeAgentMode, resolveCodeAgentMode } from "../code_agent_policy";
import type { CodeAgentMode } from "../types";

export const CODEX_KEY = "velto-ai-codex";
export const CODEX_THREAD_EVENT_LIMIT = 500;
const TREE_EVENTS = new Set(["file_change", "terminal_output"]);

export interface CodexEvent {
  type: string;
  timestamp?: number;
  [field: string]: unknown;
}

export type CodexThreadStatus = "idle" | "running" | "completed" | "failed" | "stopped";

export interface CodexThread {
  id: string;
  conversationId: string;
  events: CodexEvent[];
  status: CodexThreadStatus;
  workingDirectory: string | null;
}

export interface PlanApproval {
  planText: string;
  /** The answer that holds the plan. */
  messageId: string;
  createdAt: number;
}

interface CodexPersisted {
  workingDirectory: string | null;
  modeByConversation: Record<string, CodeAgentMode>;
  lastPickedMode: CodeAgentMode;
}

interface CodexData extends CodexPersisted {
  chatMode: string;
  threads: Record<string, CodexThread>;
  sendsInFlight: Record<string, boolean>;
  fileTreeVersion: number;
  parkedModeByConversation: Record<string, CodeAgentMode>;
  prePlanModeByConversation: Record<string, CodeAgentMode>;
  planApprovalByConversation: Record<string, PlanApproval>;
}

interface CodexState extends CodexData {
  beginSend: (conversationId: string) => boolean;
  endSend: (conversationId: string) => void;
  setChatMode: (mode: string) => void;
  setWorkingDirectory: (folder: string) => void;
  clearWorkingDirectory: () => void;
  setThreadWorkingDirectory: (conversationId: string, folder: string | null) => void;
  syncThreadWorkingDirectory: (conversationId: string) => void;
  bumpFileTreeVersion: () => void;
  chooseCodexMode: (conversationId: string, mode: CodeAgentMode, parkOnly?: boolean) => void;
  startConversationMode: (conversationId: string) => void;
  applyParkedMode: (conversationId: string) => void;
  codexModeFor: (conversationId: string, fallback?: CodeAgentMode) => CodeAgentMode;
  setPlanApproval: (conversationId: string, approval: PlanApproval | null) => void;
  approvePlan: (conversationId: string) => CodeAgentMode;
  getThread: (conversationId: string) => CodexThread | undefined;
  initThread: (conversationId: string, folder: string | null) => string;
  addEvent: (conversationId: string, event: CodexEvent) => void;
  setThreadStatus: (conversationId: string, status: CodexThreadStatus) => void;
  dropConversation: (conversationId: string) => void;
}

/** The mode a conversation returns to once its plan is approved. */
export function modeAfterPlanApproval(parked: CodeAgentMode | undefined, prePlan: CodeAgentMode | undefined): CodeAgentMode {
  if (parked && parked !== "plan") return parked;
  if (prePlan && prePlan !== "plan" && prePlan !== "bypass") return prePlan;
  return "ask";
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

/** The persisted part as read back; unknown modes and folders are dropped. */
export function loadCodexState(stored: unknown): CodexPersisted {
  const raw = stored && typeof stored === "object" ? (stored as Record<string, unknown>) : {};
  const modeByConversation: Record<string, CodeAgentMode> = {};
  if (raw.modeByConversation && typeof raw.modeByConversation === "object") {
    for (const [id, mode] of Object.entries(raw.modeByConversation as Record<string, unknown>)) {
      if (isCodeAgentMode(mode)) modeByConversation[id] = mode;
    }
  }
  return {
    workingDirectory: typeof raw.workingDirectory === "string" && raw.workingDirectory ? raw.workingDirectory : null,
    modeByConversation,
    lastPickedMode: resolveCodeAgentMode(raw.lastPickedMode),
  };
}

export const useCodexStore = create<CodexState>()(
  persist(
    (set, get) => {
      const enterMode = (conversationId: string, mode: CodeAgentMode) => {
        const state = get();
        const current = state.modeByConversation[conversationId];
        const prePlan =
          mode === "plan" && current && current !== "plan"
            ? { ...state.prePlanModeByConversation, [conversationId]: current }
            : state.prePlanModeByConversation;
        set({ modeByConversation: { ...state.modeByConversation, [conversationId]: mode }, prePlanModeByConversation: prePlan });
      };
      const updateThread = (conversationId: string, change: (thread: CodexThread) => CodexThread) => {
        const thread = get().threads[conversationId];
        if (thread) set({ threads: { ...get().threads, [conversationId]: change(thread) } });
      };
      return {
        chatMode: "kh",
        threads: {},
        sendsInFlight: {},
        workingDirectory: null,
        fileTreeVersion: 0,
        modeByConversation: {},
        lastPickedMode: "ask",
        parkedModeByConversation: {},
        prePlanModeByConversation: {},
        planApprovalByConversation: {},
        beginSend: (conversationId) => {
          if (get().sendsInFlight[conversationId]) return false;
          set({ sendsInFlight: { ...get().sendsInFlight, [conversationId]: true } });
          return true;
        },
        endSend: (conversationId) => set({ sendsInFlight: without(get().sendsInFlight, conversationId) }),
        setChatMode: (mode) => set({ chatMode: mode }),
        setWorkingDirectory: (folder) => set({ workingDirectory: folder }),
        clearWorkingDirectory: () => set({ workingDirectory: null }),
        setThreadWorkingDirectory: (conversationId, folder) => {
          if (!get().threads[conversationId]) get().initThread(conversationId, folder);
          else updateThread(conversationId, (thread) => ({ ...thread, workingDirectory: folder }));
        },
        syncThreadWorkingDirectory: (conversationId) => get().setThreadWorkingDirectory(conversationId, get().workingDirectory),
        bumpFileTreeVersion: () => set({ fileTreeVersion: get().fileTreeVersion + 1 }),
        chooseCodexMode: (conversationId, mode, parkOnly = false) => {
          set({ parkedModeByConversation: { ...get().parkedModeByConversation, [conversationId]: mode } });
          if (!parkOnly) enterMode(conversationId, mode);
          if (mode !== "plan") set({ lastPickedMode: mode });
        },
        startConversationMode: (conversationId) => {
          if (get().modeByConversation[conversationId]) return;
          set({ modeByConversation: { ...get().modeByConversation, [conversationId]: get().lastPickedMode } });
        },
        applyParkedMode: (conversationId) => {
          const parked = get().parkedModeByConversation[conversationId];
          if (parked) enterMode(conversationId, parked);
        },
        codexModeFor: (conversationId, fallback) => resolveCodeAgentMode(get().modeByConversation[conversationId], fallback),
        setPlanApproval: (conversationId, approval) =>
          set({
            planApprovalByConversation: approval
              ? { ...get().planApprovalByConversation, [conversationId]: approval }
              : without(get().planApprovalByConversation, conversationId),
          }),
        approvePlan: (conversationId) => {
          const state = get();
          const mode = modeAfterPlanApproval(state.parkedModeByConversation[conversationId], state.prePlanModeByConversation[conversationId]);
          set({
            modeByConversation: { ...state.modeByConversation, [conversationId]: mode },
            parkedModeByConversation: { ...state.parkedModeByConversation, [conversationId]: mode },
            prePlanModeByConversation: without(state.prePlanModeByConversation, conversationId),
            planApprovalByConversation: without(state.planApprovalByConversation, conversationId),
          });
          return mode;
        },
        getThread: (conversationId) => get().threads[conversationId],
        initThread: (conversationId, folder) => {
          const existing = get().threads[conversationId];
          if (existing) {
            updateThread(conversationId, (thread) => ({ ...thread, workingDirectory: folder }));
            return existing.id;
          }
          const thread: CodexThread = { id: `codex-${Date.now()}`, conversationId, events: [], status: "idle", workingDirectory: folder };
          set({ threads: { ...get().threads, [conversationId]: thread } });
          return thread.id;
        },
        addEvent: (conversationId, event) => {
          updateThread(conversationId, (thread) => ({ ...thread, events: [...thread.events, event].slice(-CODEX_THREAD_EVENT_LIMIT) }));
          if (TREE_EVENTS.has(event.type)) get().bumpFileTreeVersion();
        },
        setThreadStatus: (conversationId, status) => updateThread(conversationId, (thread) => ({ ...thread, status })),
        dropConversation: (conversationId) => {
          const state = get();
          set({
            threads: without(state.threads, conversationId),
            sendsInFlight: without(state.sendsInFlight, conversationId),
            modeByConversation: without(state.modeByConversation, conversationId),
            parkedModeByConversation: without(state.parkedModeByConversation, conversationId),
            prePlanModeByConversation: without(state.prePlanModeByConversation, conversationId),
            planApprovalByConversation: without(state.planApprovalByConversation, conversationId),
          });
        },
      };
    },
    {
      name: CODEX_KEY,
      storage: plainStorage<CodexPersisted>(),
      partialize: (state): CodexPersisted => ({
        workingDirectory: state.workingDirectory,
        modeByConversation: state.modeByConversation,
        lastPickedMode: state.lastPickedMode,
      }),
      merge: (persisted, current) => ({ ...current, ...loadCodexState(persisted), chatMode: "kh" }),
    },
  ),
);

/** The folder the coding surface shows for a conversation: its thread's, else the last one picked. */
export function codingFolderFor(conversationId: string): string | null {
  const state = useCodexStore.getState();
  return state.threads[conversationId]?.workingDirectory ?? state.workingDirectory;
}
