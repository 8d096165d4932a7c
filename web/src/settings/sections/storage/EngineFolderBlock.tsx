// "Velto Engine folder": the extra folder the engine reads models from (and
// imports into), its scan notes and its hand-over to ComfyUI.
import { useCallback, useEffect, useRef, useState } from "react";
import { syncCustomModelDir, type CustomModelDirSync } from "../../../comfy/custom_model_dir";
import { lastModelFolderScan, listBundledModels, type ModelFolderScan } from "../../../engine";
import { useSettingsStore } from "../../../stores/settings_store";
import { FolderField } from "./FolderField";
import { handOverNote, macAsksForAccess, scanNote } from "./folder_texts";

export const MODELS_REFRESH_EVENT = "kh-models-refresh";

// Stores a new engine folder and tells the model views.
export function storeEngineFolder(folder: string): void {
  useSettingsStore.getState().updateSettings({ hfDownloadPathOverride: folder.trim() });
  window.dispatchEvent(new Event(MODELS_REFRESH_EVENT));
}

export function EngineFolderBlock({ mac }: { mac: boolean }) {
  const folder = useSettingsStore((state) => String(state.settings.hfDownloadPathOverride ?? "").trim());
  const [scan, setScan] = useState<ModelFolderScan>(() => lastModelFolderScan());
  const [sync, setSync] = useState<CustomModelDirSync | null>(null);

  // Only the newest refresh shows its result.
  const round = useRef(0);
  const refresh = useCallback(async (current: string) => {
    const mine = ++round.current;
    await listBundledModels().catch(() => []);
    if (mine !== round.current) return;
    setScan(lastModelFolderScan());
    const handed = current ? await syncCustomModelDir(current) : null;
    if (mine === round.current) setSync(handed);
  }, []);

  useEffect(() => {
    void refresh(folder);
  }, [folder, refresh]);

  const placeholder = scan.defaultDir ? `Velto AI's own folder: ${scan.defaultDir}` : "Velto AI's own folder";
  const scanText = folder ? scanNote(scan.customStatus) : null;
  const handOver = folder ? handOverNote(sync, scan.customStatus, mac) : null;

  return (
    <div className="space-y-1">
      <div className="font-medium">Velto Engine folder</div>
      <FolderField label="Velto Engine folder" value={folder} placeholder={placeholder} onCommit={storeEngineFolder} commitOnUnmount />
      {mac && folder && macAsksForAccess(folder) && <p className="text-xs opacity-70">macOS will ask once for access to this folder.</p>}
      {scanText && <p className="text-xs text-amber-400">{scanText}</p>}
      {handOver && <p className="text-xs opacity-70">{handOver}</p>}
    </div>
  );
}
