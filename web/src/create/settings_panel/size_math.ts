// The size and length arithmetic behind the quick parameters and the
// Advanced settings panel: aspect picks, ratio buttons, video size factors,
// quality levels and the clip lengths of the cloud lane.
import { imageQualityLadder, type QualityLevel } from "../create_store";
import { typeRow } from "../store/defaults";
import type { TypeDefaults } from "../store/defaults";

/** Rounds to a multiple of 64, at least 64. */
export function round64(value: number): number {
  return Math.max(64, Math.round(value / 64) * 64);
}

/** Rounds to a multiple of 16, at least 128. */
export function round16(value: number): number {
  return Math.max(128, Math.round(value / 16) * 16);
}

export const QUALITY_LEVELS: readonly QualityLevel[] = ["Draft", "Standard", "High"];

/** The ladder level whose steps are nearest to `steps`; the first of Draft, Standard, High wins a tie. */
export function nearestQualityLevel(steps: number, model: string, type: string, backend: "local" | "cloud"): QualityLevel {
  const ladder = imageQualityLadder(model, type, backend);
  let best: QualityLevel = "Draft";
  for (const level of QUALITY_LEVELS) {
    if (Math.abs(ladder[level].steps - steps) < Math.abs(ladder[best].steps - steps)) best = level;
  }
  return best;
}

export interface AspectChoice {
  label: string;
  ratio: number;
}

export const QUICK_ASPECTS: readonly AspectChoice[] = [
  { label: "1:1", ratio: 1 },
  { label: "3:4", ratio: 3 / 4 },
  { label: "4:3", ratio: 4 / 3 },
  { label: "16:9", ratio: 16 / 9 },
];

/** The quick aspect nearest to width ÷ height; the first in order wins a tie. */
export function nearestAspect(width: number, height: number): string {
  const ratio = height > 0 ? width / height : 1;
  let best = QUICK_ASPECTS[0]!;
  for (const choice of QUICK_ASPECTS) {
    if (Math.abs(choice.ratio - ratio) < Math.abs(best.ratio - ratio)) best = choice;
  }
  return best.label;
}

/** The size a quick aspect sets, from the long side of the image type's defaults (sdxl when unknown). */
export function aspectSize(ratio: number, imageType: string): { width: number; height: number } {
  const row = typeRow(!imageType || imageType === "unknown" ? "sdxl" : imageType);
  const long = Math.max(row.width, row.height);
  return ratio >= 1 ? { width: long, height: round64(long / ratio) } : { width: round64(long * ratio), height: long };
}

export const PANEL_RATIOS: readonly { label: string; a: number; b: number }[] = [
  { label: "16:9", a: 16, b: 9 },
  { label: "9:16", a: 9, b: 16 },
  { label: "4:3", a: 4, b: 3 },
  { label: "3:4", a: 3, b: 4 },
  { label: "1:1", a: 1, b: 1 },
];

function sixteenWithin(value: number): number {
  return Math.min(4096, Math.max(64, Math.round(value / 16) * 16));
}

/** The panel's ratio buttons keep the pixel area: 1000×1000 at 16:9 gives 1328×752. */
export function ratioSize(width: number, height: number, a: number, b: number): { width: number; height: number } {
  const w = Math.sqrt((width * height * a) / b);
  const h = (w * b) / a;
  return { width: sixteenWithin(w), height: sixteenWithin(h) };
}

export interface VideoPreset {
  label: string;
  width: number;
  height: number;
}

export const VIDEO_PRESETS: readonly VideoPreset[] = [
  { label: "480p", width: 832, height: 480 },
  { label: "480p 4:3", width: 720, height: 480 },
  { label: "720p", width: 1280, height: 720 },
];

/** A preset in the current orientation: portrait when height > width. */
export function presetSize(preset: VideoPreset, width: number, height: number): { width: number; height: number } {
  return height > width ? { width: preset.height, height: preset.width } : { width: preset.width, height: preset.height };
}

export function presetMatches(preset: VideoPreset, width: number, height: number): boolean {
  return (width === preset.width && height === preset.height) || (width === preset.height && height === preset.width);
}

// ---- video quick parameters ----

export interface VideoSizeOption {
  factor: number;
  label: string;
  width: number;
  height: number;
}

const VIDEO_FACTORS = [0.66, 1, 1.5] as const;

/** The quick "Size" options from a defaults row: Wan's 848×480 gives 320p, 480p and 720p (1280×720). */
export function videoSizeOptions(row: Pick<TypeDefaults, "width" | "height">): VideoSizeOption[] {
  const short = Math.min(row.width, row.height) || 480;
  const long = Math.max(row.width, row.height) || 832;
  const landscape = row.width >= row.height;
  return VIDEO_FACTORS.map((factor) => {
    const s = round16(short * factor);
    const l = round16(long * factor);
    return { factor, label: `${s}p`, width: landscape ? l : s, height: landscape ? s : l };
  });
}

/** The factor nearest to the current short side; starting from 1, a factor replaces it only when strictly nearer. */
export function selectedVideoFactor(row: Pick<TypeDefaults, "width" | "height">, width: number, height: number): number {
  const short = Math.min(row.width, row.height) || 480;
  const wanted = Math.min(width, height) / short;
  let best = 1;
  for (const factor of VIDEO_FACTORS) {
    if (Math.abs(factor - wanted) < Math.abs(best - wanted)) best = factor;
  }
  return best;
}

/** The top of the video "Quality (steps)" slider. */
export function videoStepsMax(row: Partial<Pick<TypeDefaults, "steps">>): number {
  return Math.max(40, Math.round((row.steps || 25) * 1.5));
}

export function secondsText(frames: number, fps: number): string {
  return (frames / (fps > 0 ? fps : 16)).toFixed(1);
}

/** "49f · 3.1s" */
export function localFramesLabel(frames: number, fps: number): string {
  return `${frames}f · ${secondsText(frames, fps)}s`;
}

// ---- cloud clip lengths ----

/** The selected cloud length: cloudFrames ÷ cloudFps when offered, else the first. */
export function selectedCloudLength(lengths: readonly number[], frames: number, fps: number): number | undefined {
  const seconds = fps > 0 ? frames / fps : NaN;
  return lengths.includes(seconds) ? seconds : lengths[0];
}

/** The store values for a cloud length: always at 16 fps. */
export function cloudLengthValues(seconds: number): { cloudFrames: number; cloudFps: number } {
  return { cloudFrames: seconds * 16, cloudFps: 16 };
}

/** The values that put the store on an offered length, or null when it already is on one. */
export function cloudLengthRepair(lengths: readonly number[], frames: number, fps: number): { cloudFrames: number; cloudFps: number } | null {
  if (!lengths.length) return null;
  const seconds = fps > 0 ? frames / fps : NaN;
  if (lengths.includes(seconds)) return null;
  return cloudLengthValues(lengths[0]!);
}
