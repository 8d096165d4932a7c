// A gallery item's bytes as a file, for edits, animation, references and
// frames, from wherever they are.
import { fetchLocalhostBytes } from "../../bridge/backend";
import { isDesktopShell } from "../../bridge/shell";
import { jobResultUrl } from "../../cloud/jobs";
import { thrownText } from "../../comfy/thrown_text";
import { useCreateStore, type GalleryItem } from "../create_store";
import { base64ToBlob, DEFAULT_AVAILABILITY_DEPS } from "./availability";
import { mediaUrl, mimeForName } from "./media_url";

export const NOT_ON_DISK_TEXT = "This render is no longer on disk. Pick another one, or upload the file from disk.";
export const CLOUD_COPY_GONE_TEXT = "The cloud copy of this render is no longer available. Pick another image, or upload one from disk.";
export const LOCAL_OUTPUT_TEXT =
  "This image lives in your local ComfyUI output, which is not running right now. Switch to Local (or start ComfyUI) to use it, or upload the file from disk.";

export interface ItemFileDeps {
  readMediaFile(path: string): Promise<string>;
  freshResultUrl(jobId: string): Promise<string | null>;
  fetchBlob(url: string, comfy: boolean): Promise<Blob>;
}

async function fetchBlob(url: string, comfy: boolean): Promise<Blob> {
  if (comfy && isDesktopShell()) return new Blob([(await fetchLocalhostBytes(url)) as BlobPart]);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.blob();
}

export const DEFAULT_ITEM_FILE_DEPS: ItemFileDeps = {
  readMediaFile: DEFAULT_AVAILABILITY_DEPS.readMediaFile,
  freshResultUrl: jobResultUrl,
  fetchBlob,
};

function typed(blob: Blob, name: string): Blob {
  return blob.type ? blob : new Blob([blob], { type: mimeForName(name) });
}

export async function itemAsFile(item: GalleryItem, deps: Partial<ItemFileDeps> = {}): Promise<Blob> {
  const use = { ...DEFAULT_ITEM_FILE_DEPS, ...deps };
  if (item.localPath && !item.dataUrl) {
    try {
      return base64ToBlob(await use.readMediaFile(item.localPath), mimeForName(item.localPath));
    } catch {
      throw new Error(NOT_ON_DISK_TEXT);
    }
  }
  const url = mediaUrl(item);
  const comfy = !item.remoteUrl && !item.dataUrl;
  const name = item.filename || item.localPath || url;
  try {
    if (!url) throw new Error("no address");
    if (url.startsWith("data:")) {
      const [, type = "", data = ""] = /^data:([^;,]*)(?:;base64)?,(.*)$/s.exec(url) ?? [];
      return base64ToBlob(data, type || mimeForName(name));
    }
    return typed(await use.fetchBlob(url, comfy), name);
  } catch (error) {
    if (item.jobId) {
      const fresh = await use.freshResultUrl(item.jobId).catch(() => null);
      if (fresh) {
        useCreateStore.getState().updateGalleryItem(item.id, { remoteUrl: fresh });
        try {
          return typed(await use.fetchBlob(fresh, false), fresh);
        } catch {
          // falls through to the text below
        }
      }
      throw new Error(CLOUD_COPY_GONE_TEXT);
    }
    if (!item.remoteUrl && !item.dataUrl) throw new Error(LOCAL_OUTPUT_TEXT);
    throw error instanceof Error ? error : new Error(thrownText(error));
  }
}
