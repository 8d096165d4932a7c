// The cloud gate's memory ("re-durer-gate"): the last usable catalogue and the
// hosted model the user picked in the gate, with when.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import { validGateCatalog, type CreateKind, type GateCatalog } from "./gate_catalog";

export const GATE_STORE_KEY = "re-durer-gate";
// A pick older than this is no longer what the user came for.
export const PICK_TIME_LIMIT_MS = 15 * 60_000;

export type GatePick =
  | { category: "chat"; model: string; at: number }
  | { category: "create"; model: string; kind: CreateKind; at: number };

export interface GateState {
  catalog: GateCatalog | null;
  pick: GatePick | null;
  setCatalog: (catalog: GateCatalog | null) => void;
  setPick: (pick: GatePick | null) => void;
}

type PersistedGate = Pick<GateState, "catalog" | "pick">;

function validPick(value: unknown): GatePick | null {
  if (!value || typeof value !== "object") return null;
  const pick = value as Record<string, unknown>;
  if (typeof pick.model !== "string" || !pick.model || typeof pick.at !== "number") return null;
  if (pick.category === "chat") return { category: "chat", model: pick.model, at: pick.at };
  if (pick.category === "create" && (pick.kind === "image" || pick.kind === "video" || pick.kind === "other")) {
    return { category: "create", model: pick.model, kind: pick.kind, at: pick.at };
  }
  return null;
}

export const useGateStore = create<GateState>()(
  persist(
    (set) => ({
      catalog: null,
      pick: null,
      setCatalog: (catalog) => set({ catalog }),
      setPick: (pick) => set({ pick }),
    }),
    {
      name: GATE_STORE_KEY,
      version: 0,
      storage: quotaStorage<PersistedGate>(),
      partialize: (state): PersistedGate => ({ catalog: state.catalog, pick: state.pick }),
      merge: (persisted, current) => {
        const stored = (persisted && typeof persisted === "object" ? persisted : {}) as Partial<Record<keyof PersistedGate, unknown>>;
        const catalog = stored.catalog ? validGateCatalog({ version: 1, categories: stored.catalog }) : null;
        return { ...current, catalog, pick: validPick(stored.pick) };
      },
    },
  ),
);

/** The pick when it is younger than the time limit. */
export function freshPick(pick: GatePick | null, now: number = Date.now()): GatePick | null {
  return pick && now - pick.at >= 0 && now - pick.at < PICK_TIME_LIMIT_MS ? pick : null;
}
