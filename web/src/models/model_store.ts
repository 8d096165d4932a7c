// The model store ("chat-models"): every model the interface can use, the
// chat pick with the last local and the last cloud pick, and the Ollama
// pulls in progress. A pick releases what the previous pick left loaded once
// no local run needs it; provider changes drop or bring back the pick they
// affect.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { unloadModel } from "../backends/ollama/load";
import { unloadLmStudioModel } from "../backends/lmstudio/commands";
import { activateBuiltinModel } from "../engine/bundled_models";
import { bundledEngineStatus } from "../engine/engine_client";
import { isEngineSlotActive } from "../engine/engine_slot";
import { stopBundledEngine } from "../engine/engine_commands";
import { logger } from "../bridge/logger";
import { onEngineDisplaced, onEngineRegained, onProvidersSwitchedOff } from "../providers/hooks";
import { parseModelKey, providerIdOfKey } from "../providers/model_keys";
import { useRunStore } from "../runs/run_store";
import { quotaStorage } from "../stores/quota_storage";
import { useSettingsStore } from "../stores/settings_store";
import { deferRelease } from "./deferred_release";
import { isEngineRow } from "./grouping";
import { isAtLeast7B, isLoraRow } from "./model_rules";
import { showModelNotice } from "./notices";
import { modelsOfOpenGroup, noteActiveModel } from "./registration";
import { stampLocalRunsSwitched } from "./switch_stamp";
import { RETIRED_AUTO_CLOUD_PICK, type ActivePull, type CategoryFilter, type ModelRecord, type PullProgressState } from "./types";

export const MODELS_KEY = "chat-models";

export interface PersistedModels {
  activeModel: string | null;
  lastLocalModel: string | null;
  lastCloudModel: string | null;
  autoCloudPickCleared: boolean;
  categoryFilter: CategoryFilter;
}

export interface ModelStoreState extends PersistedModels {
  models: ModelRecord[];
  activePulls: Record<string, ActivePull>;
  isModelLoading: boolean;
  inventoryLoaded: boolean;
  inventoryRefreshes: number;
  foldedRows: string | null;

  setModels: (models: ModelRecord[]) => void;
  removeInventoryModel: (name: string) => void;
  setActiveModel: (name: string | null) => void;
  beginInventoryRefresh: () => void;
  endInventoryRefresh: () => void;
  startPull: (name: string, controller: AbortController | null) => void;
  updatePullProgress: (name: string, progress: PullProgressState) => void;
  pausePull: (name: string) => void;
  completePull: (name: string) => void;
  dismissPull: (name: string) => void;
  setFoldedRows: (note: string | null) => void;
  setIsModelLoading: (loading: boolean) => void;
  setCategoryFilter: (filter: CategoryFilter) => void;
  // Each answers whether the pick was dropped or brought back.
  dropActiveModelIfServedBy: (providerId: string) => boolean;
  dropPickServedByTheBuiltinEngine: (serverName: string) => boolean;
  reviveBuiltinEngineForActivePick: () => boolean;
}

// ---- keys -------------------------------------------------------------------------

export function isCloudModelKey(key: string | null | undefined): boolean {
  return typeof key === "string" && parseModelKey(key).providerId === "re-durer";
}

function isPlainOllamaKey(key: string): boolean {
  return key.split("::").length !== 2;
}

export function isLmStudioRow(row: ModelRecord | undefined): boolean {
  if (!row) return false;
  return Boolean(row.lmsKey) || /lm\s*studio/i.test(row.providerName ?? "");
}

function inCloudMode(): boolean {
  try {
    return useSettingsStore.getState().settings.appMode === "cloud";
  } catch {
    return false;
  }
}

// ---- hydration ----------------------------------------------------------------------

const CATEGORY_FILTERS: readonly CategoryFilter[] = ["all", "text", "image", "video"];

function pickOrNull(value: unknown): string | null {
  return typeof value === "string" && value ? value : null;
}

// The persisted picks after the retired automatic cloud pick was cleared
// (once) and an active pick filled an empty last pick of its kind.
export function hydrateModelPicks(stored: unknown): PersistedModels {
  const raw = (stored && typeof stored === "object" ? stored : {}) as Record<string, unknown>;
  const picks: PersistedModels = {
    activeModel: pickOrNull(raw.activeModel),
    lastLocalModel: pickOrNull(raw.lastLocalModel),
    lastCloudModel: pickOrNull(raw.lastCloudModel),
    autoCloudPickCleared: raw.autoCloudPickCleared === true,
    categoryFilter: CATEGORY_FILTERS.includes(raw.categoryFilter as CategoryFilter) ? (raw.categoryFilter as CategoryFilter) : "all",
  };
  if (!picks.autoCloudPickCleared) {
    if (picks.activeModel === RETIRED_AUTO_CLOUD_PICK) picks.activeModel = null;
    if (picks.lastCloudModel === RETIRED_AUTO_CLOUD_PICK) picks.lastCloudModel = null;
    picks.autoCloudPickCleared = true;
  }
  if (picks.activeModel) {
    if (isCloudModelKey(picks.activeModel)) picks.lastCloudModel ??= picks.activeModel;
    else picks.lastLocalModel ??= picks.activeModel;
  }
  return picks;
}

// ---- the pick that setModels keeps or makes ----------------------------------------------

// The pick after a new model list: kept when the list is empty or holds it (not
// as a LoRA row); otherwise, outside cloud mode, the first local text model of
// at least 7B, else none.
export function pickAfterListing(models: readonly ModelRecord[], active: string | null, cloudMode: boolean): string | null {
  if (models.length === 0) return active;
  const row = active ? models.find((model) => model.name === active) : undefined;
  if (row && !isLoraRow(row)) return active;
  if (cloudMode) return active;
  const first = models.find((model) => model.type === "text" && !isCloudModelKey(model.name) && isAtLeast7B(model));
  return first?.name ?? null;
}

// ---- releases of the previous pick ------------------------------------------------------

function neededAgain(modelKey: string): () => boolean {
  return () => useModelStore.getState().activeModel === modelKey || modelsOfOpenGroup().includes(modelKey);
}

function releasePrevious(previous: string, previousRow: ModelRecord | undefined, next: string | null, nextRow: ModelRecord | undefined): void {
  if (isLmStudioRow(previousRow)) {
    const modelId = previousRow?.lmsKey ?? parseModelKey(previous).modelId;
    void deferRelease({
      key: "lms:" + modelId,
      neededAgain: neededAgain(previous),
      release: () => unloadLmStudioModel(modelId),
      onFailure: (error) => logger.warn("[modelStore] failed to unload previous LM Studio model", { model: modelId, error: String(error) }),
    });
    return;
  }
  if (previousRow && isEngineRow(previousRow)) {
    const swapTo = next && nextRow && isEngineRow(nextRow) ? next : null;
    void deferRelease({
      key: "builtin-engine",
      neededAgain: swapTo ? () => useModelStore.getState().activeModel !== swapTo : neededAgain(previous),
      release: () => (swapTo ? swapEngineTo(swapTo, nextRow?.path) : stopBundledEngine()),
      onFailure: (error) =>
        logger.warn(
          swapTo ? "[modelStore] failed to swap the Velto Engine to the picked model" : "[modelStore] failed to stop the Velto Engine on switch-away",
          { error: String(error) },
        ),
    });
    return;
  }
  if (isPlainOllamaKey(previous)) {
    void deferRelease({
      key: "ollama:" + previous,
      neededAgain: neededAgain(previous),
      release: () => unloadModel(previous),
      onFailure: (error) => logger.warn("[modelStore] failed to unload previous model", { model: previous, error: String(error) }),
    });
  }
}

// The engine serves the picked file unless it does already; a swap the pick
// itself started for the same file is shared, not repeated.
async function swapEngineTo(modelKey: string, path: string | undefined): Promise<void> {
  if (!isEngineSlotActive()) return;
  const status = await bundledEngineStatus().catch(() => null);
  if (status?.running && path && status.model_path === path) return;
  await activateBuiltinModel(modelKey);
}

// Local-lane memory extraction runs in the background; a new pick ends it.
function abortLocalMemoryExtraction(): void {
  const runs = useRunStore.getState();
  for (const run of Object.values(runs.runs)) {
    if (run.lane === "local" && run.conversationId.endsWith("::memory-extraction")) runs.abortConversation(run.conversationId);
  }
}

// ---- provider reactions --------------------------------------------------------------------

// The engine pick dropped when the engine lost the slot, brought back when it regains it.
let droppedEnginePick: string | null = null;
let rewriteAfterHydration = false;
let swapBackUntil = 0;

// A pick that swaps the slot back to the displaced server silences the
// "no longer the chat model" notice that the slot change would give.
export function noteSwapBack(windowMs = 2_000): void {
  swapBackUntil = Date.now() + windowMs;
}

export function engineDroppedText(model: string, serverName: string | null): string {
  return `"${model}" was served by the Velto Engine, and ${serverName || "another backend"} has the local slot now, so it is no longer the chat model.`;
}

// ---- the store -------------------------------------------------------------------------------

function initialPicks(): PersistedModels {
  return { activeModel: null, lastLocalModel: null, lastCloudModel: null, autoCloudPickCleared: false, categoryFilter: "all" };
}

function withoutKey<T>(map: Record<string, T>, key: string): Record<string, T> {
  const next = { ...map };
  delete next[key];
  return next;
}

export const useModelStore = create<ModelStoreState>()(
  persist(
    (set, get) => {
      const updatePull = (name: string, patch: Partial<ActivePull>) => {
        const pull = get().activePulls[name];
        if (!pull) return;
        set({ activePulls: { ...get().activePulls, [name]: { ...pull, ...patch } } });
      };
      return {
        ...initialPicks(),
        models: [],
        activePulls: {},
        isModelLoading: false,
        inventoryLoaded: false,
        inventoryRefreshes: 0,
        foldedRows: null,

        setModels: (models) => {
          const active = get().activeModel;
          const next = pickAfterListing(models, active, inCloudMode());
          if (next === active) {
            set({ models });
            return;
          }
          const patch: Partial<ModelStoreState> = { models, activeModel: next };
          if (next && !isCloudModelKey(next)) patch.lastLocalModel = next;
          set(patch);
        },

        removeInventoryModel: (name) => set({ models: get().models.filter((model) => model.name !== name) }),

        setActiveModel: (name) => {
          const state = get();
          const previous = state.activeModel;
          const models = state.models;
          const row = name ? models.find((model) => model.name === name) : undefined;
          const patch: Partial<ModelStoreState> = { activeModel: name };
          if (name) {
            if (isCloudModelKey(name)) patch.lastCloudModel = name;
            else if (!row || row.type === "text") patch.lastLocalModel = name;
          }
          set(patch);
          try {
            const noted = noteActiveModel(name);
            if (noted && typeof (noted as Promise<void>).catch === "function") {
              (noted as Promise<void>).catch((error) => logger.warn("[modelStore] could not note the model on the open chat", { error: String(error) }));
            }
          } catch (error) {
            logger.warn("[modelStore] could not note the model on the open chat", { error: String(error) });
          }
          if (previous === name) return;
          stampLocalRunsSwitched();
          abortLocalMemoryExtraction();
          if (name && droppedEnginePick) droppedEnginePick = null;
          if (previous) {
            const previousRow = models.find((model) => model.name === previous);
            releasePrevious(previous, previousRow, name, row);
          }
        },

        beginInventoryRefresh: () => set({ inventoryRefreshes: get().inventoryRefreshes + 1 }),
        endInventoryRefresh: () => set({ inventoryRefreshes: Math.max(0, get().inventoryRefreshes - 1), inventoryLoaded: true }),

        startPull: (name, controller) =>
          set({
            activePulls: {
              ...get().activePulls,
              [name]: { progress: { status: "Starting download..." }, controller, paused: false, complete: false },
            },
          }),
        updatePullProgress: (name, progress) => updatePull(name, { progress: { ...progress } }),
        pausePull: (name) => {
          const pull = get().activePulls[name];
          if (!pull) return;
          pull.controller?.abort();
          updatePull(name, { paused: true, controller: null, progress: { ...pull.progress, status: "Paused" } });
        },
        completePull: (name) => updatePull(name, { complete: true, controller: null, progress: { status: "Complete" } }),
        dismissPull: (name) => {
          const pull = get().activePulls[name];
          if (!pull) return;
          pull.controller?.abort();
          set({ activePulls: withoutKey(get().activePulls, name) });
        },

        setFoldedRows: (note) => set({ foldedRows: note }),
        setIsModelLoading: (loading) => set({ isModelLoading: loading }),
        setCategoryFilter: (filter) => set({ categoryFilter: filter }),

        dropActiveModelIfServedBy: (providerId) => {
          const active = get().activeModel;
          if (!active || providerIdOfKey(active) !== providerId) return false;
          logger.info("[modelStore] the picked model's backend was switched off, clearing the pick", { model: active, provider: providerId });
          get().setActiveModel(null);
          return true;
        },

        dropPickServedByTheBuiltinEngine: (serverName) => {
          const active = get().activeModel;
          if (!active) return false;
          const row = get().models.find((model) => model.name === active);
          if (!row || !isEngineRow(row)) return false;
          logger.info("[modelStore] the local slot went to another backend, dropped the pick it served", { model: active, server: serverName });
          get().setActiveModel(null);
          droppedEnginePick = active;
          if (Date.now() > swapBackUntil) {
            showModelNotice({
              key: "engine-pick-dropped",
              text: engineDroppedText(row.displayName ?? row.model, serverName),
              kind: "info",
              durationMs: 45_000,
            });
          }
          return true;
        },

        reviveBuiltinEngineForActivePick: () => {
          const dropped = droppedEnginePick;
          if (!dropped || get().activeModel) return false;
          droppedEnginePick = null;
          logger.info("[modelStore] the engine has the local slot again, brought its model back", { model: dropped });
          get().setActiveModel(dropped);
          return true;
        },
      };
    },
    {
      name: MODELS_KEY,
      storage: quotaStorage<PersistedModels>(),
      partialize: (state): PersistedModels => ({
        activeModel: state.activeModel,
        lastLocalModel: state.lastLocalModel,
        lastCloudModel: state.lastCloudModel,
        autoCloudPickCleared: state.autoCloudPickCleared,
        categoryFilter: state.categoryFilter,
      }),
      merge: (persisted, current) => {
        const picks = hydrateModelPicks(persisted);
        rewriteAfterHydration = (persisted as Partial<PersistedModels> | undefined)?.autoCloudPickCleared !== true;
        return { ...current, ...picks };
      },
      // The cleared retired pick is written back at once, so it is cleared only once.
      onRehydrateStorage: () => (state) => {
        if (!state || !rewriteAfterHydration) return;
        rewriteAfterHydration = false;
        queueMicrotask(() => useModelStore.setState({}));
      },
    },
  ),
);

// The provider store's hooks: a backend switched off, the engine losing or
// regaining the openai slot.
onProvidersSwitchedOff((ids) => {
  for (const id of ids) if (useModelStore.getState().dropActiveModelIfServedBy(id)) break;
});
onEngineDisplaced((serverName) => void useModelStore.getState().dropPickServedByTheBuiltinEngine(serverName));
onEngineRegained(() => void useModelStore.getState().reviveBuiltinEngineForActivePick());

export function resetModelStoreForTests(): void {
  droppedEnginePick = null;
  swapBackUntil = 0;
  useModelStore.setState({
    ...initialPicks(),
    models: [],
    activePulls: {},
    isModelLoading: false,
    inventoryLoaded: false,
    inventoryRefreshes: 0,
    foldedRows: null,
  });
}
