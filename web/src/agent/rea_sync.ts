// Keeps the REA plug-in in step with its setting: once at start inside the
// desktop shell, then on every change of the setting.
import { isDesktopShell } from "../bridge/backend";
import { useSettingsStore } from "../stores/settings_store";
import { syncReaPlugin } from "./rea_runtime";

export function startReaPluginSync(): () => void {
  if (isDesktopShell() && useSettingsStore.getState().settings.reaPluginEnabled === true) void syncReaPlugin(true);
  return useSettingsStore.subscribe((state, previous) => {
    const enabled = state.settings.reaPluginEnabled === true;
    if (enabled !== (previous.settings.reaPluginEnabled === true)) void syncReaPlugin(enabled);
  });
}
