// The credits left on the account, and the price of a 1080p cloud enhance of
// a clip, for the full-screen "Enhance" button.
import { runCredits } from "../../cloud/catalogue/prices";
import type { GalleryItem } from "../create_store";

export function remainingCredits(quota: Record<string, unknown> | null): number | null {
  const remaining = quota?.remaining;
  const credits = remaining && typeof remaining === "object" ? (remaining as Record<string, unknown>).credits : undefined;
  return typeof credits === "number" && Number.isFinite(credits) ? credits : null;
}

function clipSeconds(item: GalleryItem): number | undefined {
  const frames = Number(item.frames);
  const fps = Number(item.fps);
  return frames > 0 && fps > 0 ? frames / fps : undefined;
}

export function enhancePrice(item: GalleryItem): number | undefined {
  return runCredits("video", "upscale", String(item.model ?? ""), clipSeconds(item), undefined, "1080p");
}

/** True when the credits left cover the enhance; an unknown price or balance leaves the decision to the cloud. */
export function enhanceAffordable(item: GalleryItem, quota: Record<string, unknown> | null): boolean {
  const left = remainingCredits(quota);
  const price = enhancePrice(item);
  if (left === null || price === undefined) return true;
  return left >= price;
}
