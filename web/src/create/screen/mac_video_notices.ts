// The notice above a Mac video run when the model asks for more memory than
// this Mac has.
import { knownMemory, modelFitsMemory, requiredMemoryGb, type MemoryNeeds } from "../../mac/mac_media";

export const MAC_VIDEO_INTENTS: ReadonlySet<string> = new Set(["video", "animate", "extend"]);

interface ListedModel {
  name: string;
  recommendedRamGB?: unknown;
  minRamGB?: unknown;
}

const figure = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : null);

/** The warning for a Mac video model on a Mac of `memoryGb`, or null when it fits, asks for nothing or the memory is unknown. */
export function macVideoMemoryWarning(entry: ListedModel | undefined, memoryGb: number): string | null {
  if (!entry || !knownMemory(memoryGb)) return null;
  const needs: MemoryNeeds = { recommendedRamGB: figure(entry.recommendedRamGB), minRamGB: figure(entry.minRamGB) };
  if (modelFitsMemory(needs, memoryGb)) return null;
  return (
    `${entry.name} is recommended for Macs with ${requiredMemoryGb(needs)} GB of memory, and this one has ${Math.round(memoryGb)} GB. ` +
    "It has not been measured on a Mac this size: a run can be very slow or stop for lack of memory. Close other apps before you start."
  );
}
