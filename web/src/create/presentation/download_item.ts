// Saving a gallery item to a file of the user's choice, from wherever its
// bytes are: a local file, a ComfyUI render, a data address or the cloud.
import { backendCall } from "../../bridge/backend";
import { jobResultUrl } from "../../cloud";
import { downloadComfyFile } from "../../comfy/address";
import { useCreateStore, type GalleryItem } from "../create_store";
import { saveBytesAs } from "../save_bytes";
import { mediaExtension } from "./gallery_items";

export const NOT_ON_DISK_TEXT = "This render is not on disk any more, so there is nothing to save.";
export const NEEDS_ENGINE_TEXT = "Download needs the local engine. Start it and try again.";
export const NO_SOURCE_TEXT = "no source available for this item";

export interface DownloadDeps {
  readMediaFile: (path: string) => Promise<string>;
  downloadComfy: (filename: string, subfolder: string, type: string) => Promise<void>;
  freshResultUrl: (jobId: string) => Promise<string | null>;
  fetchBytes: (url: string) => Promise<{ bytes: Uint8Array; type: string }>;
  save: (bytes: Uint8Array, name: string, extension: string) => Promise<unknown>;
  /** True while the Mac image engine is the active engine (never on this platform's builds). */
  macImageEngineActive: () => boolean;
  setError: (text: string) => void;
}

async function fetchBytes(url: string): Promise<{ bytes: Uint8Array; type: string }> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`the file could not be fetched (${response.status})`);
  return { bytes: new Uint8Array(await response.arrayBuffer()), type: response.headers.get("content-type") ?? "" };
}

function base64Bytes(base64: string): Uint8Array {
  const binary = atob(base64.replace(/^data:[^,]*,/, ""));
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index++) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

export const DEFAULT_DOWNLOAD_DEPS: DownloadDeps = {
  readMediaFile: (path) => backendCall("read_media_file", { path }),
  downloadComfy: downloadComfyFile,
  freshResultUrl: jobResultUrl,
  fetchBytes,
  save: saveBytesAs,
  // The Mac image engine exists only in the Mac build; elsewhere ComfyUI is the local engine.
  macImageEngineActive: () => false,
  setError: (text) => useCreateStore.getState().setError(text),
};

export async function downloadGalleryItem(item: GalleryItem, deps: Partial<DownloadDeps> = {}): Promise<void> {
  const use = { ...DEFAULT_DOWNLOAD_DEPS, ...deps };
  try {
    if (item.localPath) {
      const bytes = base64Bytes(await use.readMediaFile(item.localPath));
      const extension = /\.mp4$/i.test(item.localPath) ? "mp4" : "png";
      await use.save(bytes, `kh-${item.id}.${extension}`, extension);
      return;
    }
    if (item.filename && item.unavailable) {
      throw new Error(use.macImageEngineActive() ? NOT_ON_DISK_TEXT : NEEDS_ENGINE_TEXT);
    }
    if (item.filename) {
      await use.downloadComfy(item.filename, item.subfolder ?? "", item.comfyType ?? "output");
      return;
    }
    let url = item.dataUrl ?? null;
    if (!url && item.jobId) url = await use.freshResultUrl(item.jobId);
    url ??= item.remoteUrl ?? null;
    if (!url) throw new Error(NO_SOURCE_TEXT);
    const { bytes, type } = await use.fetchBytes(url);
    const dataType = /^data:([^;,]*)/.exec(url)?.[1] ?? "";
    const extension = mediaExtension(type || dataType, item.type);
    await use.save(bytes, `kh-${item.id}.${extension}`, extension);
  } catch (error) {
    use.setError(`Download failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}
