// The Mac video model list of the Create view: each installed model of
// `video_list_models` as a model list entry carrying the engine's facts
// (frames, frame step, size grid, steps, LoRAs, talking and motion parts).
import { listMacVideoModels, type MacVideoModel } from "./mac_media";
import { mlxDisplayName } from "./mlx_image_list";

const FACT_KEYS = [
  "frames",
  "fps",
  "frameStep",
  "width",
  "height",
  "negativePrompt",
  "loras",
  "multishot",
  "motion",
  "sizeGrid",
  "minSide",
  "maxSide",
  "maxPixels",
  "steps",
  "maxSteps",
  "measuredRunSecondsPerClipSecond",
] as const;

export interface MacVideoListEntry {
  name: string;
  type: string;
  startImage: "required" | "optional" | "none";
  mlxVideo: Record<string, unknown> & { id: string; frameStep: number; talking?: string };
  /** The memory the catalogue asks of a Mac for this model, in GB. */
  recommendedRamGB?: number;
  minRamGB?: number;
}

/** 8 for the LTX-2 families, else 4. */
export function frameStepOf(model: Pick<MacVideoModel, "id" | "family">): number {
  return /ltx-?2/i.test(String(model.family ?? model.id)) ? 8 : 4;
}

export function macVideoEntry(model: MacVideoModel): MacVideoListEntry {
  const facts: MacVideoListEntry["mlxVideo"] = { id: model.id, frameStep: frameStepOf(model) };
  const own = facts as Record<string, unknown>;
  for (const key of FACT_KEYS) if (model[key] !== undefined && model[key] !== null) own[key] = model[key];
  if (model.talking) facts.talking = model.talkingReady ? "ready" : "missing";
  const entry: MacVideoListEntry = {
    name: mlxDisplayName(model),
    type: String(model.family ?? "ltx"),
    startImage: model.requiresImage ? "required" : model.startImage === "none" ? "none" : "optional",
    mlxVideo: facts,
  };
  if (typeof model.recommendedRamGB === "number") entry.recommendedRamGB = model.recommendedRamGB;
  if (typeof model.minRamGB === "number") entry.minRamGB = model.minRamGB;
  return entry;
}

/** The installed Mac video models as list entries. */
export async function macVideoModels(): Promise<MacVideoListEntry[]> {
  return (await listMacVideoModels()).filter((model) => model.installed === true).map(macVideoEntry);
}
