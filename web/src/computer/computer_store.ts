// The computer-control store of the page. Only the four choices the user makes
// in Settings are kept ("velto-ai-computer"); the session state is the page's.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import type { AppInfo } from "./commands";

export const COMPUTER_KEY = "velto-ai-computer";
export const COMPUTER_VERSION = 1;

export type ScreenInput = "auto" | "list" | "picture";

export interface AlwaysAllowedApp {
  key: string;
  name: string;
}

export interface PersistedComputer {
  enabled: boolean;
  alwaysAllowed: AlwaysAllowedApp[];
  executorModel: string | null;
  screenInput: ScreenInput;
}

export type StopReason = "user" | "hotkey" | "takeover" | "timeout";

/** Why computer control stopped, for the stop note and every later step of the run. */
export interface StopRecord {
  reason: StopReason;
  message: string;
  runToken: string | null;
  time: number;
  dismissed: boolean;
}

export type PanelCorner = "top_left" | "top_right" | "bottom_right" | "bottom_left";
export type SurfaceMode = "window" | "panel" | "pause";
export type TaskPhase = "looking" | "deciding" | "acting";

/** The screen operator's progress as the user sees it. */
export interface TaskProgress {
  goal: string;
  maxSteps: number;
  steps: { n: number; label: string; ok: boolean }[];
  phase: TaskPhase;
  modelLabel: string;
  blind: boolean;
}

export type AppChoice = "deny" | "once" | "session" | "always";

/** The one open approval, confirmation or permission question. */
export type ComputerPrompt =
  | { id: number; kind: "app"; app: AppInfo }
  | { id: number; kind: "confirm"; app: AppInfo | null; description: string; reason: string | null; sensitive: boolean }
  | { id: number; kind: "permission"; permissions: string[] };

/** The open question whether this chat may use computer control. */
export interface ChatAsk {
  id: number;
  chatKey: string;
  conversationId: string | null;
  runToken: string;
  /** The tool call that asks: the card shows under it. */
  callId?: string | null;
  voice: boolean;
}

/** What the page knows while computer control runs; none of it is kept. */
export interface ComputerRuntime {
  task: TaskProgress | null;
  working: boolean;
  /** The running computer session's id, none while no session runs. */
  session: string | null;
  stopShortcut: string | null;
  pauseShortcut: string | null;
  /** The autonomy switch for the next and the current session. */
  autonomous: boolean;
  stopped: StopRecord | null;
  prompt: ComputerPrompt | null;
  chatAsk: ChatAsk | null;
  notice: string | null;
  currentApp: AppInfo | null;
  paused: boolean;
  /** The user pressed Pause. */
  pauseAsked: boolean;
  /** The reason the pause dialog gives. */
  pauseWhy: string | null;
  surface: SurfaceMode;
  /** When the start note appeared. */
  startNote: number | null;
  /** Whether the main window turns into the panel; null until known. */
  shrinks: boolean | null;
  glass: boolean;
  corner: PanelCorner;
  monitorId: number | string | null;
  /** Places in the page that can show a prompt card, first registered first. */
  questionSlots: string[];
  /** Tool calls on screen that show the open chat question under them. */
  chatAskHosts: string[];
}

export const RUNTIME_DEFAULTS: ComputerRuntime = {
  task: null,
  working: false,
  session: null,
  stopShortcut: null,
  pauseShortcut: null,
  autonomous: false,
  stopped: null,
  prompt: null,
  chatAsk: null,
  notice: null,
  currentApp: null,
  paused: false,
  pauseAsked: false,
  pauseWhy: null,
  surface: "window",
  startNote: null,
  shrinks: null,
  glass: false,
  corner: "top_right",
  monitorId: null,
  questionSlots: [],
  chatAskHosts: [],
};

export interface ComputerUseState extends PersistedComputer, ComputerRuntime {
  setEnabled: (enabled: boolean) => void;
  addAlwaysAllowed: (app: { key: string; name?: string }) => void;
  removeAlwaysAllowed: (key: string) => void;
  setExecutorModel: (model: string | null) => void;
  setScreenInput: (input: ScreenInput) => void;
  /** Setting the session to none also clears the monitor, the current app and the autonomy switch. */
  setSession: (session: string | null) => void;
  /** Leaving the pause also clears why and whether the user asked for it. */
  setPaused: (paused: boolean) => void;
  setNotice: (notice: string | null) => void;
  /** Any other runtime field. */
  patch: (fields: Partial<ComputerRuntime>) => void;
  addQuestionSlot: (slot: string) => void;
  removeQuestionSlot: (slot: string) => void;
  addChatAskHost: (host: string) => void;
  removeChatAskHost: (host: string) => void;
}

const byName = (a: AlwaysAllowedApp, b: AlwaysAllowedApp) => a.name.localeCompare(b.name) || a.key.localeCompare(b.key);

/** One entry per key (trimmed, lower-case), the name trimmed or the key, sorted by name. */
export function normalizeAlwaysAllowed(entries: readonly unknown[]): AlwaysAllowedApp[] {
  const byKey = new Map<string, AlwaysAllowedApp>();
  for (const raw of entries) {
    const entry = raw as { key?: unknown; name?: unknown } | null;
    if (!entry || typeof entry.key !== "string") continue;
    const key = entry.key.trim().toLowerCase();
    if (!key) continue;
    const name = typeof entry.name === "string" && entry.name.trim() ? entry.name.trim() : key;
    byKey.set(key, { key, name });
  }
  return [...byKey.values()].sort(byName);
}

/** Stored data of any age reduced to valid values. */
export function loadComputer(stored: unknown): PersistedComputer {
  const raw = (stored && typeof stored === "object" ? stored : {}) as Record<string, unknown>;
  const model = raw.executorModel;
  const input = raw.screenInput;
  return {
    enabled: raw.enabled === true,
    alwaysAllowed: Array.isArray(raw.alwaysAllowed) ? normalizeAlwaysAllowed(raw.alwaysAllowed) : [],
    executorModel: typeof model === "string" && model.trim() ? model : null,
    screenInput: input === "list" || input === "picture" ? input : "auto",
  };
}

export const useComputerUseStore = create<ComputerUseState>()(
  persist(
    (set, get) => ({
      ...loadComputer(undefined),
      ...RUNTIME_DEFAULTS,
      setEnabled: (enabled) => set({ enabled }),
      addAlwaysAllowed: (app) => set({ alwaysAllowed: normalizeAlwaysAllowed([...get().alwaysAllowed, app]) }),
      removeAlwaysAllowed: (key) => {
        const wanted = key.trim().toLowerCase();
        set({ alwaysAllowed: get().alwaysAllowed.filter((app) => app.key !== wanted) });
      },
      setExecutorModel: (model) => set({ executorModel: typeof model === "string" && model.trim() ? model : null }),
      setScreenInput: (input) => set({ screenInput: input === "list" || input === "picture" ? input : "auto" }),
      setSession: (session) => set(session ? { session } : { session: null, monitorId: null, currentApp: null, autonomous: false }),
      setPaused: (paused) => set(paused ? { paused } : { paused: false, pauseAsked: false, pauseWhy: null }),
      setNotice: (notice) => set({ notice: notice && notice.trim() ? notice : null }),
      patch: (fields) =>
        set({
          ...fields,
          ...(fields.session === null ? { monitorId: null, currentApp: null, autonomous: false } : {}),
          ...(fields.paused === false ? { pauseAsked: false, pauseWhy: null } : {}),
        }),
      addQuestionSlot: (slot) => set({ questionSlots: get().questionSlots.includes(slot) ? get().questionSlots : [...get().questionSlots, slot] }),
      removeQuestionSlot: (slot) => set({ questionSlots: get().questionSlots.filter((known) => known !== slot) }),
      addChatAskHost: (host) => set({ chatAskHosts: get().chatAskHosts.includes(host) ? get().chatAskHosts : [...get().chatAskHosts, host] }),
      removeChatAskHost: (host) => set({ chatAskHosts: get().chatAskHosts.filter((known) => known !== host) }),
    }),
    {
      name: COMPUTER_KEY,
      version: COMPUTER_VERSION,
      storage: quotaStorage<PersistedComputer>(),
      partialize: (state): PersistedComputer => ({
        enabled: state.enabled,
        alwaysAllowed: state.alwaysAllowed,
        executorModel: state.executorModel,
        screenInput: state.screenInput,
      }),
      migrate: (stored) => loadComputer(stored),
      merge: (stored, current) => ({ ...current, ...loadComputer(stored) }),
    },
  ),
);
