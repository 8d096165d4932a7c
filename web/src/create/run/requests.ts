// The request handed to the workflow builders, from the store and the
// model pick: the final prompt, the seed drawn once, the inputs by lane.
import { normalizeSeed } from "../../comfy/graph_rules";
import { MODEL_TYPE_DEFAULTS, type GenerationDefaults } from "../../comfy/models";
import type { CreateState } from "../create_store";
import type { RenderRequest } from "../workflows";
import type { OpRenderRequest } from "../workflows/graphs";
import type { ModelPick } from "./model_pick";
import { startImageOf } from "./model_pick";

export const EDIT_MAX_DENOISE = 0.95;

export interface LoraUse {
  name: string;
  strength: number;
}

export function renderRequestFrom(state: CreateState, pick: ModelPick, prompt: string, loras: readonly LoraUse[]): RenderRequest {
  const { lane, intent } = pick;
  const takesPrompt = lane !== "removebg" && lane !== "upscale";
  const request: RenderRequest = {
    prompt,
    negativePrompt: takesPrompt ? state.negativePrompt : "",
    model: pick.model,
    sampler: state.sampler,
    scheduler: state.scheduler,
    steps: state.steps,
    cfgScale: state.cfgScale,
    width: state.width,
    height: state.height,
    batchSize: state.batchSize,
    seed: normalizeSeed(state.seed),
  };
  if (state.transparentBackground && intent === "image") request.transparent = true;
  if (lane === "removebg" && state.source) {
    request.removebg = true;
    request.inputImage = state.source.filename;
  }
  if (intent === "edit" && state.source) {
    request.inputImage = state.source.filename;
    if (typeof state.denoise === "number") request.denoise = Math.min(state.denoise, EDIT_MAX_DENOISE);
  }
  if (intent === "edit" && state.references.length) request.referenceImages = state.references.map((ref) => ref.filename);
  if (state.mask && lane !== "removebg") {
    request.maskImage = state.mask.filename;
    request.growMaskBy = Math.max(0, Math.min(64, state.growMaskBy));
  }
  if (loras.length) {
    request.lora = loras.map((l) => l.name);
    request.loraStrength = loras.map((l) => l.strength);
  }
  if (state.selectedVae && state.selectedVae !== "auto") request.vae = state.selectedVae;
  if (state.clipSkip > 0) request.clipSkip = Math.min(12, state.clipSkip);
  const parts = pick.entry?.parts;
  if (parts && typeof parts === "object") request.modelParts = parts as RenderRequest["modelParts"];
  if (state.qwenTextEncoder !== "auto") request.qwenTextEncoder = state.qwenTextEncoder;
  if (lane === "video") {
    request.frames = state.frames;
    request.fps = state.fps;
    if (intent === "animate" || intent === "extend") {
      const start = startImageOf(state);
      if (start) request.inputImage = start;
    }
  }
  return request;
}

function defaultsOf(modelType: string): GenerationDefaults {
  const table = MODEL_TYPE_DEFAULTS as Record<string, GenerationDefaults>;
  return table[modelType] ?? table.unknown;
}

/** A store value, or the model type's default when the store holds 0. */
const orDefault = (value: number, fallback: number) => (value ? value : fallback);

export function opRequestFrom(state: CreateState, pick: ModelPick, prompt: string): OpRenderRequest {
  const row = defaultsOf(pick.modelType);
  return {
    op: pick.lane as OpRenderRequest["op"],
    model: pick.model,
    prompt,
    negativePrompt: state.negativePrompt,
    seed: normalizeSeed(state.seed),
    steps: orDefault(state.steps, row.steps),
    cfgScale: orDefault(state.cfgScale, row.cfg),
    sampler: state.sampler || row.sampler,
    scheduler: state.scheduler || row.scheduler,
    width: orDefault(state.width, row.width),
    height: orDefault(state.height, row.height),
    frames: orDefault(state.frames, row.frames),
    fps: orDefault(state.fps, row.fps),
    seconds: state.musicDuration,
    lyrics: state.musicLyrics,
    refImage: state.source?.filename,
  };
}

export const TALKING_MIN_FRAMES = 25;
export const TALKING_MAX_FRAMES = 121;

/** The clip length of a talking character: one frame per 1/fps of voice, plus one, within 25..121. */
export function talkingFrames(seconds: number, fps: number): number {
  const rate = fps > 0 ? fps : 16;
  return Math.max(TALKING_MIN_FRAMES, Math.min(TALKING_MAX_FRAMES, Math.round(seconds * rate) + 1));
}
