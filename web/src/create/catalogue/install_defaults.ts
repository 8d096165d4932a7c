// The installer's real partners: the download manager and ComfyUI.
import { refreshComfyModels } from "../../comfy/catalogue";
import { readModelFolder } from "../../comfy/models/sources";
import type { CatalogueFile } from "../../comfy/models/video";
import { modelDownloadProgress, startModelDownload, stopModelDownload } from "../../downloads";
import type { InstallerDeps, ListingWait } from "./installer";

export function downloadManagerDeps(onStatus: (text: string) => void, signal?: AbortSignal): InstallerDeps {
  return {
    start: startModelDownload,
    progress: modelDownloadProgress,
    stop: stopModelDownload,
    onStatus,
    signal,
  };
}

// The files ComfyUI does not list yet, read folder by folder.
export async function missingFromComfy(files: readonly Pick<CatalogueFile, "folder" | "filename">[]): Promise<string[]> {
  const folders = [...new Set(files.map((f) => f.folder))];
  const listed = new Map<string, Set<string>>();
  await Promise.all(
    folders.map(async (folder) => {
      const names = await readModelFolder(folder).catch(() => [] as string[]);
      listed.set(folder, new Set(names.map((n) => n.replace(/\\/g, "/"))));
    }),
  );
  return files.filter((f) => !listed.get(f.folder)?.has(f.filename)).map((f) => f.filename);
}

export function comfyListingWait(
  files: readonly Pick<CatalogueFile, "folder" | "filename">[],
  onStatus: (text: string) => void,
  signal?: AbortSignal,
): ListingWait {
  return { missing: () => missingFromComfy(files), refresh: () => refreshComfyModels(1), onStatus, signal };
}
