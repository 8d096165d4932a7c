// Where a gallery item's media is: the cloud address, the session data, or
// ComfyUI's /view of the output file; and its media type by extension.
import { comfyuiUrl } from "../../comfy/address";
import type { GalleryItem } from "../create_store";

export function comfyViewUrl(item: Pick<GalleryItem, "filename" | "subfolder" | "comfyType">): string {
  const query = new URLSearchParams({ filename: item.filename ?? "", subfolder: item.subfolder ?? "", type: item.comfyType || "output" });
  return comfyuiUrl(`/view?${query.toString()}`);
}

/** The address an element loads the item from; "" when it has none. */
export function mediaUrl(item: GalleryItem): string {
  const url = item.remoteUrl || item.dataUrl || (item.filename ? comfyViewUrl(item) : "");
  if (!url || !item.reloadKey) return url;
  return `${url}${url.includes("?") ? "&" : "?"}kh_retry=${item.reloadKey}`;
}

const TYPES: Readonly<Record<string, string>> = {
  mp4: "video/mp4",
  webm: "video/webm",
  wav: "audio/wav",
  gif: "image/gif",
  webp: "image/webp",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
};

export function mimeForName(name: string): string {
  const clean = name.split(/[?#]/, 1)[0] ?? "";
  const dot = clean.lastIndexOf(".");
  return TYPES[dot < 0 ? "" : clean.slice(dot + 1).toLowerCase()] ?? "image/png";
}

/** A ComfyUI output with no other address, so only ComfyUI can serve it. */
export function isComfyOnly(item: GalleryItem): boolean {
  return Boolean(item.filename) && !item.remoteUrl && !item.dataUrl && !item.localPath;
}
