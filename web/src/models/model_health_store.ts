// Ollama models whose manifests the installed Ollama rejects
// ("velto-ai-model-health"); the scan itself runs at start-up.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";

export const MODEL_HEALTH_KEY = "velto-ai-model-health";

export interface ModelHealthState {
  staleModels: string[];
  lastScanTime: number | null;
  dismissed: boolean;
  scanning: boolean;
  setStaleModels: (names: string[]) => void;
  markFresh: (name: string) => void;
  setScanning: (scanning: boolean) => void;
  dismiss: () => void;
  reset: () => void;
}

type PersistedHealth = Pick<ModelHealthState, "staleModels" | "lastScanTime" | "dismissed">;

export const useModelHealthStore = create<ModelHealthState>()(
  persist(
    (set, get) => ({
      staleModels: [],
      lastScanTime: null,
      dismissed: false,
      scanning: false,
      setStaleModels: (names) => {
        const unique = [...new Set(names.filter((name) => typeof name === "string" && name))];
        const before = new Set(get().staleModels);
        const newlyStale = unique.some((name) => !before.has(name));
        set({ staleModels: unique, lastScanTime: Date.now(), dismissed: newlyStale ? false : get().dismissed });
      },
      markFresh: (name) => set({ staleModels: get().staleModels.filter((stale) => stale !== name) }),
      setScanning: (scanning) => set({ scanning }),
      dismiss: () => set({ dismissed: true }),
      reset: () => set({ staleModels: [], lastScanTime: null, dismissed: false }),
    }),
    {
      name: MODEL_HEALTH_KEY,
      version: 0,
      storage: quotaStorage<PersistedHealth>(),
      partialize: (state): PersistedHealth => ({
        staleModels: state.staleModels,
        lastScanTime: state.lastScanTime,
        dismissed: state.dismissed,
      }),
      merge: (persisted, current) => {
        const stored = (persisted && typeof persisted === "object" ? persisted : {}) as Partial<Record<keyof PersistedHealth, unknown>>;
        return {
          ...current,
          staleModels: Array.isArray(stored.staleModels) ? stored.staleModels.filter((name): name is string => typeof name === "string") : [],
          lastScanTime: typeof stored.lastScanTime === "number" ? stored.lastScanTime : null,
          dismissed: stored.dismissed === true,
        };
      },
    },
  ),
);
