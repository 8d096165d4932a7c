// When an item's media fails to load. In the desktop shell a ComfyUI file
// that the page may not load directly (ComfyUI without CORS) is read through
// the backend once and shown from session bytes, and the store learns that
// ComfyUI refuses direct loads. Anything else asks whether the file is there.
import { fetchLocalhostBytes } from "../../bridge/backend";
import { isDesktopShell } from "../../bridge/shell";
import { useCreateStore, type GalleryItem } from "../create_store";
import { checkAvailability, type AvailabilityDeps, DEFAULT_AVAILABILITY_DEPS } from "./availability";
import { comfyViewUrl, isComfyOnly, mimeForName } from "./media_url";

export interface FallbackDeps {
  desktop(): boolean;
  readBytes(url: string): Promise<Uint8Array>;
  availability: AvailabilityDeps;
}

export const DEFAULT_FALLBACK_DEPS: FallbackDeps = {
  desktop: isDesktopShell,
  readBytes: fetchLocalhostBytes,
  availability: DEFAULT_AVAILABILITY_DEPS,
};

/** A session address to show instead, or null (the availability check has run). The caller revokes it. */
export async function mediaFailed(item: GalleryItem, errorsSoFar: number, deps: FallbackDeps = DEFAULT_FALLBACK_DEPS): Promise<string | null> {
  if (errorsSoFar === 0 && deps.desktop() && isComfyOnly(item)) {
    try {
      const bytes = await deps.readBytes(comfyViewUrl(item));
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mimeForName(item.filename ?? "") }));
      useCreateStore.getState().setComfyCorsBlocked(true);
      return url;
    } catch {
      // the file is not to be had this way either
    }
  }
  await checkAvailability(item, deps.availability);
  return null;
}
