// Keeps the interface consistent with its mode (local or cloud): the views a
// mode offers, the local backends' memory on entering cloud mode, the model
// list on leaving it, and the active chat model.
import { backendCall } from "../../bridge/backend";
import { isDesktopShell } from "../../bridge/shell";
import { logger } from "../../bridge/logger";
import { useRunStore } from "../../runs/run_store";
import { hasCloudAccess, useCloudAccountStore } from "../../stores/cloud_account_store";
import { useSettingsStore } from "../../stores/settings_store";
import { dispatchWindowEvent, MODELS_REFRESH_EVENT } from "../events";
import { effectiveMode, reconcileActiveModel, replacedModelNotice } from "../logic/mode_rules";
import { isViewHidden, type AppMode } from "../logic/nav";
import { models, onPortsChanged } from "../ports";
import { useUiStore } from "../../stores/ui_store";

export function currentMode(): AppMode {
  return effectiveMode(useSettingsStore.getState().settings.appMode, hasCloudAccess(useCloudAccountStore.getState()));
}

// Hooks that follow the mode (the Create store's backend registers here).
const modeFollowers = new Set<(mode: AppMode) => void>();
export function onModeApplied(follower: (mode: AppMode) => void): () => void {
  modeFollowers.add(follower);
  return () => modeFollowers.delete(follower);
}

function localLaneBusy(): boolean {
  return Object.values(useRunStore.getState().runs).some((booking) => booking.lane === "local");
}

// Unloads the local backends once no run holds the local lane; answers a
// cancel for a mode change that comes first.
function unloadWhenLaneFree(stillCloud: () => boolean): () => void {
  let done = false;
  let unsubscribe: (() => void) | null = null;
  const attempt = () => {
    if (done) return;
    if (!stillCloud()) return finish();
    if (localLaneBusy()) return;
    finish();
    backendCall("offload_local_models", { includeComfyui: false }).catch(() => {});
    backendCall("lmstudio_unload_model", { model: "--all" }).catch(() => {});
    backendCall("voice_loop_stop").catch(() => {});
  };
  const finish = () => {
    done = true;
    unsubscribe?.();
  };
  unsubscribe = useRunStore.subscribe(attempt);
  attempt();
  return finish;
}

export function reconcileNow(modeSwitched: boolean): void {
  const port = models();
  if (!port) return;
  const state = port.getState();
  const ui = useUiStore.getState();
  const result = reconcileActiveModel({
    mode: currentMode(),
    models: state.models,
    activeModel: state.activeModel,
    lastLocalModel: state.lastLocalModel,
    lastCloudModel: state.lastCloudModel,
    pendingCloudModel: ui.pendingCloudModel,
  });
  if (result.consumedPending) ui.setPendingCloudModel(null);
  if (result.activeModel === state.activeModel) return;
  const before = state.activeModel;
  port.setActiveModel(result.activeModel);
  if (!modeSwitched && !result.consumedPending && before && result.activeModel) {
    port.showModelNotice(replacedModelNotice(before, result.activeModel));
  }
}

export function startModeWatch(): () => void {
  let mode = currentMode();
  let cancelUnload: (() => void) | null = null;

  const apply = (next: AppMode, previous: AppMode | null) => {
    for (const follower of [...modeFollowers]) {
      try {
        follower(next);
      } catch (error) {
        logger.warn("[shell] a mode follower failed", { error: error instanceof Error ? error.message : String(error) });
      }
    }
    if (previous === null || previous === next) return;
    const ui = useUiStore.getState();
    if (isViewHidden(ui.currentView, next)) ui.setView("chat");
    if (next === "cloud") {
      if (isDesktopShell()) {
        models()?.rearmEngineResume();
        cancelUnload?.();
        cancelUnload = unloadWhenLaneFree(() => mode === "cloud");
      }
    } else {
      cancelUnload?.();
      cancelUnload = null;
      dispatchWindowEvent(MODELS_REFRESH_EVENT);
    }
  };

  const onModeInputs = () => {
    const next = currentMode();
    if (next === mode) return;
    const previous = mode;
    mode = next;
    apply(next, previous);
    reconcileNow(true);
  };

  apply(mode, null);
  reconcileNow(false);

  let unsubscribeModels: (() => void) | null = null;
  let lastModels: unknown = null;
  const watchModels = () => {
    unsubscribeModels?.();
    const port = models();
    if (!port) return;
    lastModels = port.getState().models;
    unsubscribeModels = port.subscribe(() => {
      const now = port.getState().models;
      if (now === lastModels) return;
      lastModels = now;
      reconcileNow(false);
    });
    reconcileNow(false);
  };
  watchModels();

  const unsubscribers = [
    useSettingsStore.subscribe((state, previous) => {
      if (state.settings.appMode !== previous.settings.appMode) onModeInputs();
    }),
    useCloudAccountStore.subscribe(onModeInputs),
    onPortsChanged(watchModels),
  ];
  return () => {
    for (const unsubscribe of unsubscribers) unsubscribe();
    unsubscribeModels?.();
    cancelUnload?.();
  };
}
