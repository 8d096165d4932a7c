// Which model a local run uses (the lane's pick, the first upscaler, the
// image model or the video lane's model) and the checks that end a run
// before anything starts, each with its own text.
import { classifyModel, canRunVideoIntent, isI2VModel, isRunnableRef2V, ref2vFamily, ref2vRefusal, resolveLocalOpPick, videoLaneModels, type InventoryRow } from "../../comfy/models";
import type { CreateState, ModelListEntry } from "../create_store";
import { defaultUpscaleModel, upscaleTooLargeText } from "../workflows/graphs";

export type RunLane = "music" | "lipsync" | "motion" | "upscale" | "removebg" | "image" | "video";

export interface ModelPick {
  lane: RunLane;
  intent: string;
  model: string;
  modelType: string;
  entry: ModelListEntry | null;
}

export const VIDEO_MODELS_LOADING_TEXT = "Video models are still loading. Give it a few seconds and hit Create again.";

const OP_LISTS = { music: "audioModelList", lipsync: "lipsyncModelList", motion: "motionModelList" } as const;

export function laneOf(state: Pick<CreateState, "cloudOp" | "utilityOp" | "removebg" | "mode">): RunLane {
  if (state.cloudOp === "music" || state.cloudOp === "lipsync" || state.cloudOp === "motion") return state.cloudOp;
  if (state.utilityOp === "upscale") return "upscale";
  if (state.removebg) return "removebg";
  return state.mode === "video" ? "video" : "image";
}

function typed(name: string, entry: ModelListEntry | null): string {
  return entry?.type ?? classifyModel(name);
}

/** The model of the run, or the text that ends it. */
export function pickModel(state: CreateState): ModelPick | { error: string } {
  const lane = laneOf(state);
  const intent = String(state.intent);
  if (lane === "music" || lane === "lipsync" || lane === "motion") {
    const rows = (state[OP_LISTS[lane]] ?? []) as ModelListEntry[];
    const row = (resolveLocalOpPick(state.localOpModel, rows as unknown as InventoryRow[]) as ModelListEntry | null) ?? rows[0] ?? null;
    return { lane, intent, model: row?.name ?? "", modelType: row ? typed(row.name, row) : "unknown", entry: row };
  }
  if (lane === "upscale") {
    const names = (state.upscaleModelList ?? []).map((row) => row.name);
    const model = defaultUpscaleModel(names) ?? "";
    return { lane, intent, model, modelType: "upscale", entry: state.upscaleModelList.find((row) => row.name === model) ?? null };
  }
  if (lane === "video") {
    const rows = state.videoModelList ?? [];
    if (rows.length === 0) {
      if (!canRunVideoIntent({ name: state.videoModel }, intent)) return { error: VIDEO_MODELS_LOADING_TEXT };
      return { lane, intent, model: state.videoModel, modelType: classifyModel(state.videoModel), entry: null };
    }
    const offered = videoLaneModels(rows as { name: string; type?: never }[], intent) as ModelListEntry[];
    const entry = offered.find((row) => row.name === state.videoModel) ?? offered[0] ?? null;
    return { lane, intent, model: entry?.name ?? "", modelType: entry ? typed(entry.name, entry) : "unknown", entry };
  }
  const rows = state.imageModelList ?? [];
  const entry = rows.find((row) => row.name === state.imageModel) ?? rows[0] ?? null;
  const model = entry?.name ?? (lane === "removebg" ? state.imageModel : "");
  const modelType = entry ? typed(entry.name, entry) : model === state.imageModel && state.imageModelType ? state.imageModelType : classifyModel(model);
  return { lane, intent, model, modelType, entry };
}

const NO_MODEL_TEXT: Record<Exclude<RunLane, "removebg">, string> = {
  music: "No music model installed. Use Download & install above to get ACE Step, then generate.",
  lipsync: "No talking character model installed. Use Download & install above to get Wan 2.2 S2V.",
  motion: "No motion model installed. Use Download & install above to get Wan Animate or VACE.",
  upscale: "No upscale model installed. Use Download & install above, then hit Create again.",
  image: "No image model selected. Add checkpoints or FLUX models to ComfyUI.",
  video: "No video model selected. Install Wan 2.1 or AnimateDiff models.",
};

/** The start image of Animate and Extend: the source, else the kept image-to-video image. */
export function startImageOf(state: Pick<CreateState, "source" | "i2vImage">): string | null {
  return state.source?.filename || state.i2vImage || null;
}

/** The first check that fails, in the run's order, or null. */
export function preRunCheck(state: CreateState, pick: ModelPick): string | null {
  const { lane, intent, model } = pick;
  const promptNeeded = !(lane === "removebg" || lane === "upscale" || lane === "lipsync" || lane === "motion");
  if (promptNeeded && !state.prompt.trim()) return lane === "music" ? "Describe the track first. Genre, mood, tempo…" : "Please enter a prompt.";
  if (lane === "removebg" && !state.source) return "Please add an image to remove its background.";
  if (intent === "edit" && !state.source) return "Please add a source image first.";
  if (lane === "upscale") {
    if (!model) return NO_MODEL_TEXT.upscale;
    if (!state.source) return "Please add a source image first.";
    const tooLarge = upscaleTooLargeText(state.source.width, state.source.height, state.upscaleFactor);
    if (tooLarge) return tooLarge;
  }
  if (lane !== "removebg" && !model) return NO_MODEL_TEXT[lane];
  if (lane === "lipsync") {
    if (!state.source) return "Add the portrait the character should speak from.";
    if (!state.audioInput) return "Add a voice first. Upload or record the speech audio.";
  }
  if (lane === "motion") {
    if (!state.source) return "Add the character image that should perform the motion.";
    if (!state.videoInput) return "Add the driving video whose motion the character should copy.";
  }
  if (intent === "animate" || intent === "extend") {
    if (!startImageOf(state)) {
      return intent === "extend" ? "Pick the clip to extend first. Its last frame becomes the starting point." : "Add the image you want to animate first.";
    }
    if (intent === "animate" && ref2vFamily(model) !== null) {
      const refusal = ref2vRefusal(model);
      if (refusal) return refusal;
    }
    const capable = isI2VModel(model) || (intent === "animate" && isRunnableRef2V(model));
    if (!capable) {
      return `${model} is text-to-video only. Pick an i2v-capable model (WAN i2v / WAN 2.2 ti2v / SVD / LTX) to ${intent === "extend" ? "extend a clip" : "animate an image"}.`;
    }
  }
  return null;
}
