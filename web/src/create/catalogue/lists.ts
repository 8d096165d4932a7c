// The six bundle lists of the Create catalogue with their computed figures,
// the LoRA bundles, and the plain lists the model code reads.
import type { CatalogueBundle, CatalogueFile } from "../../comfy/models/video";
import {
  IMAGE_BUNDLES,
  MOTION_BUNDLES,
  MUSIC_BUNDLES,
  TALKING_BUNDLES,
  UPSCALE_BUNDLES,
  VIDEO_BUNDLES,
  type BundleSeed,
} from "./data";
import { memoryFigures } from "./memory";

export type CreateBundle = CatalogueBundle & BundleSeed & { totalSizeGB: number };

// "Wan 2.1 · 1.3B (Lightweight)" → "wan-2-1-1-3b-lightweight".
export function bundleId(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

function complete(seed: BundleSeed): CreateBundle {
  const figures = memoryFigures(seed);
  const total = seed.files.reduce((sum, f) => sum + (f.sizeGB ?? 0), 0);
  return {
    ...seed,
    id: bundleId(seed.name),
    totalSizeGB: Math.round(total * 100) / 100,
    ...(figures ?? {}),
  };
}

const build = (seeds: readonly BundleSeed[]) => () => seeds.map(complete);

export const imageBundles = build(IMAGE_BUNDLES);
export const videoBundles = build(VIDEO_BUNDLES);
export const musicBundles = build(MUSIC_BUNDLES);
export const talkingBundles = build(TALKING_BUNDLES);
export const motionBundles = build(MOTION_BUNDLES);
export const upscaleBundles = build(UPSCALE_BUNDLES);

export function allBundles(): CreateBundle[] {
  return [...imageBundles(), ...videoBundles(), ...musicBundles(), ...talkingBundles(), ...motionBundles(), ...upscaleBundles()];
}

// Image and video bundles whose files all lie in "loras".
export function loraBundles(): CreateBundle[] {
  return [...imageBundles(), ...videoBundles()].filter((b) => b.files.length > 0 && b.files.every((f) => f.folder === "loras"));
}

// Every catalogue file once (by folder and name).
export function catalogueFiles(): CatalogueFile[] {
  const seen = new Map<string, CatalogueFile>();
  for (const bundle of allBundles()) {
    for (const f of bundle.files) {
      const key = `${f.folder}/${f.filename}`;
      if (!seen.has(key)) seen.set(key, f);
    }
  }
  return [...seen.values()];
}

// The SD 1.5 checkpoints the video lists ship for AnimateDiff.
export function videoCheckpoints(): string[] {
  const names = videoBundles()
    .filter((b) => b.workflow === "animatediff")
    .flatMap((b) => b.files.filter((f) => f.folder === "checkpoints").map((f) => f.filename));
  return [...new Set(names)];
}
