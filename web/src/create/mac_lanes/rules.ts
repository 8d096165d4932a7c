// The number rules of the Mac lanes: seeds per image, the edit resolution
// and how many images fit in memory, the HiRes pass, video frames, seconds,
// the size-grid fit and steps, the engine's progress lines, music seconds,
// the mask blur and the prompts the lanes write themselves.
import { macEditSize, sizeForResolution } from "../../mac/mlx_image";

export const SEED_MODULUS = 2147483647;

/** One seed per image: the store's seed (or a random base for a negative one) plus the image's index. */
export function imageSeeds(seed: number, count: number, random: () => number = Math.random): number[] {
  const base = Number.isFinite(seed) && seed >= 0 ? Math.floor(seed) % SEED_MODULUS : Math.floor(random() * SEED_MODULUS) % SEED_MODULUS;
  return Array.from({ length: count }, (_, i) => (base + i) % SEED_MODULUS);
}

/** floor(batchSize) kept within 1..8 (1 when not a number). */
export function imageCount(batchSize: unknown): number {
  const n = Math.floor(Number(batchSize));
  return Number.isFinite(n) ? Math.min(8, Math.max(1, n)) : 1;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const to32 = (value: number) => Math.round(value / 32) * 32;

/** The edit's working resolution: √(width × height) to a multiple of 32, within 32..4096. */
export function editResolution(width: number, height: number): number {
  return clamp(to32(Math.sqrt(width * height)), 32, 4096);
}

/** The resolution for n images at a base resolution (1024 becomes 1056). */
export function resolutionForCount(base: number, n: number): number {
  const value = n <= 4 ? base : Math.max(32, Math.floor((base * Math.sqrt(4 / n)) / 32) * 32);
  return value === 1024 ? 1056 : value;
}

/**
 * How many images (source first) an edit sends: at most `available`, at most 10,
 * adding one while 8.25 + max(0, pack − 10.6) + 2.23 × n × (res(n) ÷ 1024)² ≤ 0.6 × memory.
 */
export function imagesThatFit(available: number, base: number, packGb: number, memoryGb: number | null | undefined): number {
  const most = Math.min(10, Math.max(1, available));
  if (!memoryGb || !(memoryGb > 0)) return most;
  let n = 1;
  for (let next = 2; next <= most; next++) {
    const need = 8.25 + Math.max(0, packGb - 10.6) + 2.23 * next * (resolutionForCount(base, next) / 1024) ** 2;
    if (need > 0.6 * memoryGb) break;
    n = next;
  }
  return n;
}

/** The output size of a multi-image edit: the source's ratio at the resolution, 1024² as 1056². */
export function multiImageSize(resolution: number, source: { width: number; height: number }): { width: number; height: number } {
  return macEditSize(sizeForResolution(resolution, source));
}

export interface HiresPass {
  width: number;
  height: number;
  strength: number;
  steps: number;
  resolution: number;
}

/** The Mac HiRes second pass for a first image, or null when neither side grows. */
export function hiresPass(width: number, height: number, state: { hiresScale: number; hiresDenoise: number; hiresSteps: number }): HiresPass | null {
  let w = width * state.hiresScale;
  let h = height * state.hiresScale;
  const longer = Math.max(w, h);
  if (longer > 2048) {
    w = (w * 2048) / longer;
    h = (h * 2048) / longer;
  }
  let size = { width: clamp(to32(w), 256, 2048), height: clamp(to32(h), 256, 2048) };
  size = macEditSize(size);
  if (size.width <= width && size.height <= height) return null;
  const strength = clamp(Number.isFinite(state.hiresDenoise) ? state.hiresDenoise : 0.5, 0.05, 1);
  const steps = Math.min(200, Math.max(2, Math.ceil(Math.max(1, Math.round(state.hiresSteps)) / strength)));
  return { ...size, strength, steps, resolution: Math.max(32, to32(Math.sqrt(width * height))) };
}

/** The most frames a Mac renders with frame step t. */
export function maxFrames(frameStep: number, memoryGb: number, motion: boolean): number {
  if (frameStep === 8 && memoryGb >= 48 && !motion) return 241;
  return 120 - (119 % frameStep);
}

/** The store's frames within 9..most, rounded down to k × t + 1. */
export function videoFrames(frames: number, frameStep: number, memoryGb: number, motion = false): number {
  const t = frameStep > 0 ? frameStep : 4;
  const kept = clamp(Math.floor(Number.isFinite(frames) ? frames : 9), 9, maxFrames(t, memoryGb, motion));
  return Math.floor((kept - 1) / t) * t + 1;
}

export function videoSeconds(frames: number, fps: number, hasEntry: boolean): number {
  return hasEntry ? (frames + 0.5) / fps : Math.max(0.5, frames / fps);
}

export interface SizeGrid {
  sizeGrid: number;
  minSide?: number;
  maxSide?: number;
  maxPixels?: number;
  width?: number;
  height?: number;
}

/** A size fitted to a model's grid: scaled down (never up), each side on the grid and within its limits. */
export function fitToSizeGrid(size: { width: number; height: number }, grid: SizeGrid): { width: number; height: number } {
  const g = grid.sizeGrid;
  const defaultW = grid.width ?? size.width;
  const defaultH = grid.height ?? size.height;
  const maxPixels = grid.maxPixels ?? defaultW * defaultH;
  const minSide = grid.minSide ?? g;
  const maxSide = grid.maxSide ?? Math.max(defaultW, defaultH);
  const scale = Math.min(1, Math.sqrt(maxPixels / (size.width * size.height)));
  const side = (value: number) => clamp(Math.floor((value * scale) / g) * g, minSide, maxSide);
  let width = side(size.width);
  let height = side(size.height);
  while (width * height > maxPixels) {
    if (width >= height && width - g >= minSide) width -= g;
    else if (height - g >= minSide) height -= g;
    else if (width - g >= minSide) width -= g;
    else break;
  }
  return { width, height };
}

/** round(steps) within 1..maxSteps. */
export function videoSteps(steps: number, maxSteps: number): number {
  return clamp(Math.round(Number.isFinite(steps) ? steps : maxSteps), 1, maxSteps);
}

export interface ProgressReading {
  step: number;
  total: number;
  /** Seconds left, when the engine's estimate reads as a time. */
  remaining: number | null;
}

const BAR = /(\d+)\/(\d+)\s*\[([0-9:]+)<([0-9:?]+)/;

function clockSeconds(text: string): number | null {
  if (!/^\d+(:\d+){1,2}$/.test(text)) return null;
  return text.split(":").reduce((total, part) => total * 60 + Number(part), 0);
}

/** The last progress-bar reading of the engine's log lines, or null. */
export function lastProgressReading(logs: readonly string[]): ProgressReading | null {
  const lines = logs.flatMap((entry) => String(entry).split(/\r|\n/));
  for (let i = lines.length - 1; i >= 0; i--) {
    const match = BAR.exec(lines[i]!);
    if (!match) continue;
    const step = Number(match[1]);
    const total = Number(match[2]);
    if (total > 0 && step <= total) return { step, total, remaining: clockSeconds(match[4]!) };
  }
  return null;
}

/** The bar's value and text for a reading, or for the seconds since the start without one. */
export function videoProgress(reading: ProgressReading | null, seconds: number): { value: number; text: string } {
  if (!reading) return { value: Math.min(8, 2 + Math.floor(seconds / 10)), text: "Generating the video... " + seconds + "s" };
  const { step, total, remaining } = reading;
  let text = "Step " + step + "/" + total;
  if (step >= total) text += ", writing the clip";
  else if (remaining !== null && step > 0) text += remaining < 60 ? ", under a minute left" : ", about " + Math.round(remaining / 60) + " min left";
  return { value: Math.min(95, 8 + Math.round((step / total) * 87)), text };
}

/** round(duration) within 10..240, 120 when not a number. */
export function musicSeconds(duration: unknown): number {
  const n = Math.round(Number(duration));
  return Number.isFinite(n) && duration !== null && duration !== "" ? clamp(n, 10, 240) : 120;
}

/** The blur radius of a mask for a grow value: max(1, round(floor(grow) ÷ 3)). */
export function maskBlurRadius(grow: number): number {
  return Math.max(1, Math.round(Math.floor(grow) / 3));
}

/** Three box-blur passes (horizontal, then vertical) with edge pixels repeated. */
export function boxBlurGrey(values: ArrayLike<number>, width: number, height: number, radius: number): Uint8ClampedArray {
  let current: Float64Array = Float64Array.from(values);
  const span = 2 * radius + 1;
  const pass = (source: Float64Array, horizontal: boolean): Float64Array => {
    const out = new Float64Array(source.length);
    const lines = horizontal ? height : width;
    const length = horizontal ? width : height;
    const at = (line: number, i: number) => source[horizontal ? line * width + Math.min(length - 1, Math.max(0, i)) : Math.min(length - 1, Math.max(0, i)) * width + line]!;
    for (let line = 0; line < lines; line++) {
      let sum = 0;
      for (let i = -radius; i <= radius; i++) sum += at(line, i);
      for (let i = 0; i < length; i++) {
        out[horizontal ? line * width + i : i * width + line] = sum / span;
        sum += at(line, i + radius + 1) - at(line, i - radius);
      }
    }
    return out;
  };
  for (let n = 0; n < 3; n++) current = pass(pass(current, true), false);
  return Uint8ClampedArray.from(current, (value) => Math.round(value));
}

export const TALKING_SENTENCE = "Their lips move clearly with every word, natural expression, slight head movement, static camera.";

export function talkingPrompt(words: string): string {
  const said = words.replace(/\s+/g, " ").trim().replace(/"/g, "'");
  if (!said) return "A person talks directly to the camera. " + TALKING_SENTENCE;
  return 'A person talks directly to the camera and says: "' + said + '" ' + TALKING_SENTENCE;
}

export function transparentPrompt(prompt: string): string {
  return "This is an RGBA format image with transparency. " + prompt.replace(/[.\s]+$/, "") + ". The image has an alpha channel and a transparent background.";
}

export const DEFAULT_MOTION_PROMPT = "the subject from the first frame moves smoothly and naturally, steady camera, high quality, detailed";
