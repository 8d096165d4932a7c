// The inventory hook: the model list of the current app mode with the pick,
// the pulls and the filter, and the operations a model view needs. The first
// refresh runs when the first view using it mounts (once per page, not at
// every view switch); the window events "kh-models-refresh" and
// "comfyui-model-downloaded" refresh it again.
import { useCallback, useEffect, useMemo } from "react";
import { deleteModel } from "../backends/ollama/models";
import { useSettingsStore } from "../stores/settings_store";
import { listInventoryOnce, refreshModelInventory } from "./inventory";
import { isCloudModelKey, useModelStore } from "./model_store";
import { pickModel } from "./pick";
import { dismissPull, pausePull, pullModel } from "./pulls";
import type { CategoryFilter, ModelRecord } from "./types";

export const REFRESH_EVENTS = ["kh-models-refresh", "comfyui-model-downloaded"] as const;

// Rows of the given app mode: cloud models in cloud mode, the others in local mode.
export function modelsOfMode(models: readonly ModelRecord[], mode: "local" | "cloud"): ModelRecord[] {
  return models.filter((model) => isCloudModelKey(model.name) === (mode === "cloud"));
}

export function filterByCategory(models: readonly ModelRecord[], filter: CategoryFilter): ModelRecord[] {
  return filter === "all" ? [...models] : models.filter((model) => model.type === filter);
}

// Ollama delete, then a fresh list.
export async function removeModel(name: string): Promise<void> {
  await deleteModel(name);
  useModelStore.getState().removeInventoryModel(name);
  await refreshModelInventory();
}

export function useModels() {
  const models = useModelStore((state) => state.models);
  const activeModel = useModelStore((state) => state.activeModel);
  const activePulls = useModelStore((state) => state.activePulls);
  const categoryFilter = useModelStore((state) => state.categoryFilter);
  const inventoryLoaded = useModelStore((state) => state.inventoryLoaded);
  const inventoryRefreshing = useModelStore((state) => state.inventoryRefreshes > 0);
  const isModelLoading = useModelStore((state) => state.isModelLoading);
  const foldedRows = useModelStore((state) => state.foldedRows);
  const appMode = useSettingsStore((state) => state.settings.appMode);

  useEffect(() => {
    listInventoryOnce();
    const refresh = () => void refreshModelInventory();
    for (const name of REFRESH_EVENTS) window.addEventListener(name, refresh);
    return () => {
      for (const name of REFRESH_EVENTS) window.removeEventListener(name, refresh);
    };
  }, []);

  const modeModels = useMemo(() => modelsOfMode(models, appMode === "cloud" ? "cloud" : "local"), [models, appMode]);
  const getFilteredModels = useCallback((filter: CategoryFilter = categoryFilter) => filterByCategory(modeModels, filter), [modeModels, categoryFilter]);
  const isPullingModel = useCallback((name: string) => {
    const pull = activePulls[name];
    return Boolean(pull && !pull.paused && !pull.complete);
  }, [activePulls]);

  return {
    models: modeModels,
    activeModel,
    activePulls,
    categoryFilter,
    isModelLoading,
    foldedRows,
    inventoryLoaded,
    inventoryRefreshing,
    fetchModels: refreshModelInventory,
    pullModel,
    pausePull,
    dismissPull,
    removeModel,
    setActiveModel: pickModel,
    setCategoryFilter: useModelStore.getState().setCategoryFilter,
    getFilteredModels,
    isPullingModel,
  };
}
