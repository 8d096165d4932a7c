// React views of the mode and of the registered stores.
import { useSyncExternalStore } from "react";
import { hasCloudAccess, useCloudAccountStore } from "../../stores/cloud_account_store";
import { useSettingsStore } from "../../stores/settings_store";
import { effectiveMode } from "../logic/mode_rules";
import type { AppMode } from "../logic/nav";
import { models, onPortsChanged, type ShellModelState } from "../ports";

export function useAppMode(): AppMode {
  const appMode = useSettingsStore((state) => state.settings.appMode);
  const access = useCloudAccountStore(hasCloudAccess);
  return effectiveMode(appMode, access);
}

const EMPTY_MODELS: ShellModelState = { models: [], activeModel: null, lastLocalModel: null, lastCloudModel: null };

function subscribeModels(listener: () => void): () => void {
  let unsubscribePort = models()?.subscribe(listener) ?? null;
  const unsubscribePorts = onPortsChanged(() => {
    unsubscribePort?.();
    unsubscribePort = models()?.subscribe(listener) ?? null;
    listener();
  });
  return () => {
    unsubscribePort?.();
    unsubscribePorts();
  };
}

export function useShellModels(): ShellModelState {
  return useSyncExternalStore(subscribeModels, () => models()?.getState() ?? EMPTY_MODELS);
}
