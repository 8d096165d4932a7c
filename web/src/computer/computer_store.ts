// The computer-control store of the page. Only the four choices the user makes
// in Settings are kept ("velto-ai-computer"); the session state is the page's.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";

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

export interface ComputerUseState extends PersistedComputer {
  /** The running computer session's id, none while no session runs. */
  session: string | null;
  setEnabled: (enabled: boolean) => void;
  addAlwaysAllowed: (app: { key: string; name?: string }) => void;
  removeAlwaysAllowed: (key: string) => void;
  setExecutorModel: (model: string | null) => void;
  setSession: (session: string | null) => void;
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
      session: null,
      setEnabled: (enabled) => set({ enabled }),
      addAlwaysAllowed: (app) => set({ alwaysAllowed: normalizeAlwaysAllowed([...get().alwaysAllowed, app]) }),
      removeAlwaysAllowed: (key) => {
        const wanted = key.trim().toLowerCase();
        set({ alwaysAllowed: get().alwaysAllowed.filter((app) => app.key !== wanted) });
      },
      setExecutorModel: (model) => set({ executorModel: typeof model === "string" && model.trim() ? model : null }),
      setSession: (session) => set({ session }),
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
