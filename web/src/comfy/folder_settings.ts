// Small helpers of the ComfyUI folder settings: the folder field's
// placeholder and the user's own model folder as a list.
import { useSettingsStore } from "../stores/settings_store";

export function comfyPathPlaceholder(isWindows: boolean): string {
  return isWindows ? "C:\\ComfyUI" : "~/ComfyUI";
}

export function customModelDirs(): string[] {
  const folder = String(useSettingsStore.getState().settings.hfDownloadPathOverride ?? "").trim();
  return folder ? [folder] : [];
}
