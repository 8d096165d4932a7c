// What the gallery says about an item: the facts under a result, the texts
// of a file that cannot be shown, and the delete button's title.
import { isMacOS } from "../../bridge/shell";
import type { GalleryItem } from "../create_store";
import { modelFileLabel } from "../presentation/gallery_items";

export const DELETE_TITLE = "Delete (moves the file to the Trash)";
export const DOWNLOAD_NEEDS_ENGINE = "Download needs the local engine";
export const EMPTY_FOLDER_TEXT = "Nothing in this folder yet.";
export const EMPTY_GALLERY_TEXT = "Nothing generated yet.";

const TOOL_INTENTS = new Set(["removebg", "upscale", "eraser"]);

const size = (item: GalleryItem) => (item.width && item.height ? `${item.width}×${item.height}` : "");

/** The short facts shown under a result, in order. */
export function resultFacts(item: GalleryItem, modelLabel: (id: string) => string = modelFileLabel): string[] {
  const model = typeof item.model === "string" && item.model ? modelLabel(item.model) : "";
  if (item.type === "audio") return model ? [model] : [];
  if (TOOL_INTENTS.has(String(item.intent ?? ""))) {
    return [size(item), typeof item.toolModel === "string" ? item.toolModel : ""].filter(Boolean);
  }
  const seed = typeof item.seed === "number" && Number.isFinite(item.seed) ? `seed ${item.seed}` : "";
  return [size(item), seed, model].filter(Boolean);
}

/** The overlay over an item whose file cannot be shown. */
export function unavailableText(item: GalleryItem, mac = isMacOS()): string {
  const gone = item.unavailableReason === "gone";
  if (mac) return gone ? "This file is no longer on this Mac." : "This render is on this Mac, but its file could not be read just now.";
  return gone
    ? "This file is no longer in the ComfyUI output folder."
    : "This render lives on the local engine, which isn't reachable right now. It shows up again as soon as ComfyUI is running.";
}

export function unavailableTileTitle(item: GalleryItem, mac = isMacOS()): string {
  const gone = item.unavailableReason === "gone";
  if (mac) return gone ? "No longer on this Mac" : "Local render, but its file could not be read";
  return gone ? "No longer in the ComfyUI output folder" : "Local render, but the local engine isn't reachable";
}
