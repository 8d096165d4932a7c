// How many images a Mac edit sends: the source, then references up to the
// model's own limit and what this Mac's memory takes at the edit's working
// resolution. The edit lane sends by this rule and the reference strip marks
// every reference past it "not sent", so the two never disagree.
import { getGpuMemoryGb } from "../../backends/ollama/machine";
import type { ModelListEntry } from "../store/types";
import { maxReferenceImages } from "../workflows/edit_rules";
import { editResolution, imagesThatFit } from "./rules";

/** An edit never sends more than 10 images, the source included. */
export const MOST_EDIT_IMAGES = 10;

/** This Mac's memory as the edit rule reads it: the largest graphics memory `detect_gpus` reports (0 when unknown). */
export const macEditMemoryGb = getGpuMemoryGb;

interface ModelFacts {
  imageModel: string;
  imageModelType: string;
  imageModelList: readonly ModelListEntry[];
}

function entryOf(state: ModelFacts): ModelListEntry | undefined {
  return state.imageModelList.find((entry) => entry.name === state.imageModel);
}

/** References (besides the source) the chosen model takes in a local edit. */
export function localEditModelLimit(state: ModelFacts): number {
  const entry = entryOf(state);
  return maxReferenceImages(String(entry?.type ?? state.imageModelType ?? ""), state.imageModel);
}

/** The size in GB of the chosen Mac model's pack (0 when unknown). */
export function macPackGb(state: ModelFacts): number {
  const size = Number(entryOf(state)?.packGb ?? 0);
  return Number.isFinite(size) && size > 0 ? size : 0;
}

/**
 * References beside the source that this Mac's memory takes in an edit of
 * `source` (the resolution shrinks from the fifth image on); all 9 when the
 * memory is unknown.
 */
export function macEditRoom(source: { width: number; height: number }, packGb: number, memoryGb: number): number {
  return imagesThatFit(MOST_EDIT_IMAGES, editResolution(source.width, source.height), packGb, memoryGb) - 1;
}

/** The number of references a Mac edit sends, of `available` in the strip. */
export function macEditReferencesSent(available: number, modelLimit: number, room: number): number {
  return Math.max(0, Math.min(available, modelLimit, room));
}
