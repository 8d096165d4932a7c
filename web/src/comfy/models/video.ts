// What a video model file can do, judged from its name: image-to-video,
// text-to-video, or reference-to-video (and whether we can run the latter),
// and which video lanes of the Create view may list it.
import { classifyModel, isMiniMaxH3Name, isWan22Name, type ModelType } from "./types";

export function isFastH3(name: string): boolean {
  return name.toLowerCase().includes("fasth3");
}

export function isI2VModel(name: string): boolean {
  const n = name.toLowerCase();
  if (["i2v", "svd", "framepack", "ti2v", "ltx", "video2world"].some((w) => n.includes(w))) return true;
  if (isWan22Name(n)) return true;
  return isMiniMaxH3Name(n) && !isFastH3(n);
}

export function isT2VCapable(name: string): boolean {
  const n = name.toLowerCase();
  if (n.includes("rapid") && n.includes("i2v")) return false;
  if (n.includes("ti2v") || isWan22Name(n)) return true;
  if (["svd", "framepack", "video2world", "i2v"].some((w) => n.includes(w))) return false;
  return true;
}

export type Ref2VFamily = "vace" | "phantom" | "magref" | "r2v";

export function ref2vFamily(name: string): Ref2VFamily | null {
  const n = name.toLowerCase();
  if (isMiniMaxH3Name(n)) return null;
  if (n.includes("vace")) return "vace";
  if (n.includes("phantom")) return "phantom";
  if (n.includes("magref")) return "magref";
  if (/(?<![a-z0-9])(ref2v|r2v)(?![a-z0-9])/.test(n)) return "r2v";
  return null;
}

export const REF2V_REFUSALS = {
  vaceModule:
    "This file is a VACE add-on module for the WanVideoWrapper nodes, not a full model. Animate runs full Wan 2.1 VACE models such as wan2.1_vace_14B_fp16.",
  wan22VaceFun:
    "Wan 2.2 VACE Fun needs its own VAE and, for the 14B, a high noise and a low noise model run one after the other. Velto AI builds neither yet. Animate runs Wan 2.1 VACE models.",
  phantom:
    "Phantom needs its own subject reference workflow, which Velto AI does not build yet. Animate runs Wan 2.1 VACE as a reference model.",
  magref:
    "MAGREF needs its own masked reference workflow, which Velto AI does not build yet. Animate runs Wan 2.1 VACE as a reference model.",
  r2v: "Velto AI cannot tell from this file name which reference workflow the model needs. Animate runs Wan 2.1 VACE as a reference model.",
} as const;

// Why a reference-to-video file cannot run here, or null when it can (full
// Wan 2.1 VACE models) or is no reference model at all.
export function ref2vRefusal(name: string): string | null {
  const family = ref2vFamily(name);
  const n = name.toLowerCase();
  switch (family) {
    case null:
      return null;
    case "vace":
      if (n.includes("module")) return REF2V_REFUSALS.vaceModule;
      if (isWan22Name(n) && (n.includes("fun") || /(high|low)[-_ ]?noise/.test(n))) return REF2V_REFUSALS.wan22VaceFun;
      return null;
    case "phantom":
      return REF2V_REFUSALS.phantom;
    case "magref":
      return REF2V_REFUSALS.magref;
    case "r2v":
      return REF2V_REFUSALS.r2v;
  }
}

export function isRunnableRef2V(name: string): boolean {
  return ref2vFamily(name) !== null && ref2vRefusal(name) === null;
}

export function ref2vRowNote(name: string): string | null {
  if (ref2vFamily(name) === null) return null;
  return ref2vRefusal(name) ? "Reference model, not supported yet" : "Uses your image as a reference";
}

export type VideoLane = "text" | "image" | "animate" | "extend" | (string & {});

export interface VideoLaneRow {
  name: string;
  type?: ModelType;
  // A catalogue row may declare whether it takes a start image.
  startImage?: "none" | "required";
}

function laneNeedsImage(lane: VideoLane): boolean {
  return lane === "animate" || lane === "extend";
}

export function canRunVideoLane(row: VideoLaneRow, lane: VideoLane): boolean {
  const type = row.type ?? classifyModel(row.name);
  const family = ref2vFamily(row.name);
  if (lane === "animate" && family !== null) return isRunnableRef2V(row.name);
  if (type === "wanvace" || family === "vace") return false;
  const needsImage = laneNeedsImage(lane);
  if (row.startImage === "required") return needsImage;
  if (row.startImage === "none") return !needsImage;
  return needsImage ? isI2VModel(row.name) : isT2VCapable(row.name);
}

// A video intent is named by its lane.
export function canRunVideoIntent(row: VideoLaneRow, intent: VideoLane): boolean {
  return canRunVideoLane(row, intent);
}

export function runnableVideoLaneModels<T extends VideoLaneRow>(rows: readonly T[], lane: VideoLane): T[] {
  return rows.filter((row) => canRunVideoLane(row, lane));
}

// Adds, after the runnable rows, the reference models the Animate tab shows
// as refused (with their row note) so people see why a file is not offered.
export function withReferenceModels<T extends VideoLaneRow>(runnable: readonly T[], all: readonly T[]): T[] {
  const seen = new Set(runnable.map((r) => r.name));
  const refused = all.filter((r) => !seen.has(r.name) && ref2vFamily(r.name) !== null && ref2vRefusal(r.name) !== null);
  return [...runnable, ...refused];
}

export function videoLaneModels<T extends VideoLaneRow>(rows: readonly T[], lane: VideoLane): T[] {
  const runnable = runnableVideoLaneModels(rows, lane);
  return lane === "animate" ? withReferenceModels(runnable, rows) : runnable;
}

// A file of the Create catalogue; `folder` is the ComfyUI model folder it goes to.
export interface CatalogueFile {
  folder: string;
  filename: string;
  sizeGB?: number;
  name?: string;
  description?: string;
  pulls?: string;
  tags?: string[];
  updated?: "New" | "";
  // Empty while no checked address is known: the installer skips such files.
  downloadUrl?: string;
  sizeBytes?: number;
  sha256?: string;
}

export type BundleTier = "best" | "standard" | "older";

// A ready-made set of files of the Create catalogue: a model and the
// companions and add-ons it needs, with its graphics-memory needs.
export interface CatalogueBundle {
  id: string;
  startImage?: "none" | "required";
  files: CatalogueFile[];
  name?: string;
  description?: string;
  tags?: string[];
  // A model without a content filter.
  unfiltered?: boolean;
  verified?: boolean;
  hot?: boolean;
  i2v?: boolean;
  totalSizeGB?: number;
  vramRequired?: string;
  vramComfortStatedGB?: number;
  // A model type, or "upscale".
  workflow?: string;
  tier?: BundleTier;
  url?: string;
  customNodes?: string[];
  addonFor?: string;
  vramMinGB?: number;
  vramComfortGB?: number;
}

const MAIN_FILE_FOLDERS = new Set(["diffusion_models", "checkpoints", "unet"]);

export function bundleMainFile(bundle: CatalogueBundle): CatalogueFile | undefined {
  return bundle.files.find((f) => MAIN_FILE_FOLDERS.has(f.folder));
}

export function bundleForVideoIntent(bundles: readonly CatalogueBundle[], intent: VideoLane): CatalogueBundle | null {
  for (const bundle of bundles) {
    const main = bundleMainFile(bundle);
    if (main && canRunVideoIntent({ name: main.filename, startImage: bundle.startImage }, intent)) return bundle;
  }
  return null;
}
