// The Mac controls of the quick parameters and the Advanced settings panel:
// a Mac video model's "Length" (its frame step, the Mac frame limit and the
// snapping the video lane applies), its size grid with the size the engine
// really runs at, the Mac edit's canvas note and the Mac second pass. They
// reuse the lanes' own rules, so what they show is what a run does.
import { editResolution, fitToSizeGrid, hiresPass, maxFrames, videoFrames } from "../mac_lanes/rules";
import type { MacVideoFacts, ModelListEntry } from "../store/types";

const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined);

/** The Mac engine's facts of a video list entry, or null for a model that is not a Mac video model. */
export function macVideoFactsOf(entry: ModelListEntry | undefined): MacVideoFacts | null {
  const facts = entry?.mlxVideo;
  return facts && typeof facts === "object" ? facts : null;
}

export interface MacLength {
  min: number;
  max: number;
  step: number;
  /** The store's frames as the lane sends them. */
  value: number;
  fps: number;
}

/**
 * "Length" for a Mac video model: 9 to the Mac frame limit in steps of the
 * model's frame step, the value snapped as the lane snaps it. Motion Control
 * does not get the larger limit of a Mac with much memory.
 */
export function macLength(facts: MacVideoFacts, frames: number, storeFps: number, memoryGb: number, motion: boolean): MacLength {
  const step = num(facts.frameStep) ?? 4;
  const fps = num(facts.fps) ?? (storeFps > 0 ? storeFps : 24);
  const limitMemory = motion ? 0 : memoryGb;
  return { min: 9, max: maxFrames(step, limitMemory, motion), step, value: videoFrames(frames, step, limitMemory, motion), fps };
}

const seconds = (frames: number, fps: number) => (frames / fps).toFixed(1);

/** The quick row's label: "97 frames · 4.0s". */
export function macLengthLabel(frames: number, fps: number): string {
  return `${frames} frames · ${seconds(frames, fps)}s`;
}

/** The panel's label: "97 frames · 4.0s at 24 fps". */
export function macPanelLengthLabel(frames: number, fps: number): string {
  return `${macLengthLabel(frames, fps)} at ${fps} fps`;
}

export interface MacSizeGrid {
  grid: number;
  min: number;
  max: number;
  width: number;
  height: number;
}

/** The size grid of a Mac video model, with its limits and its own size; null without a grid. */
export function macSizeGrid(facts: MacVideoFacts | null): MacSizeGrid | null {
  const grid = num(facts?.sizeGrid);
  if (!facts || !grid) return null;
  const width = num(facts.width) ?? 0;
  const height = num(facts.height) ?? 0;
  return { grid, min: num(facts.minSide) ?? grid, max: num(facts.maxSide) ?? Math.max(width, height, grid), width, height };
}

/** What a model with a size grid says under the size fields: the size the run really uses and the model's own size. */
export function macGridText(facts: MacVideoFacts, size: { width: number; height: number }): string | null {
  const grid = macSizeGrid(facts);
  if (!grid) return null;
  const fitted = fitToSizeGrid(size, {
    sizeGrid: grid.grid,
    minSide: num(facts.minSide),
    maxSide: num(facts.maxSide),
    maxPixels: num(facts.maxPixels),
    width: num(facts.width),
    height: num(facts.height),
  });
  return (
    `Runs at ${fitted.width} × ${fitted.height} px. This model takes sizes in steps of ${grid.grid} px, ` +
    `up to the pixels of its own ${grid.width} × ${grid.height}.`
  );
}

/** The line of a Mac video model without a size grid: the one size it runs at. */
export function macFixedSizeText(facts: MacVideoFacts): string | null {
  if (macSizeGrid(facts)) return null;
  const width = num(facts.width);
  const height = num(facts.height);
  return width && height ? `${width} × ${height} px, the size this model runs at.` : null;
}

/** The top of the steps slider for a Mac video model (60 when it names none). */
export function macStepsMax(facts: MacVideoFacts | null): number {
  return num(facts?.maxSteps) ?? 60;
}

const MAC_CANVAS = 1024;
const MAC_EDIT_CANVAS = 1056;

/** The note of a Mac edit whose working resolution is 1024, which the engine runs at 1056. */
export function macEditCanvasText(source: { width: number; height: number }): string | null {
  if (editResolution(source.width, source.height) !== MAC_CANVAS) return null;
  return `This edit runs at ${MAC_EDIT_CANVAS} px, not ${MAC_CANVAS} px: the model does not edit on a ${MAC_CANVAS} px canvas.`;
}

export const MAC_HIRES_NONE_TEXT = "This size is already as large as the engine makes it.";

/** The Mac second pass the image lane would run, else the reason there is none. */
export function macHiresPreview(state: { width: number; height: number; hiresScale: number; hiresDenoise: number; hiresSteps: number }) {
  const pass = hiresPass(state.width, state.height, state);
  return pass ? { ok: true as const, width: pass.width, height: pass.height } : { ok: false as const, reason: MAC_HIRES_NONE_TEXT };
}
