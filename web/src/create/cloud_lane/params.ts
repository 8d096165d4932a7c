// The parameters of a cloud job that come from the Create store: operation,
// request id, studio options, generation values, lengths, training names,
// the character, the price ceiling, the label and the image count.
import { lengthCredits, lengthPrice } from "../../cloud/catalogue/prices";
import { editNeedsMask } from "../../cloud/catalogue/selection";
import { studioModel, studioModelHasField, studioOptionFields } from "../../cloud/catalogue/studio";
import { snapClipSeconds } from "../../cloud/presets";
import type { CreateState } from "../create_store";
import type { CloudPlan } from "./plan";

export const CLOUD_FPS = 16;
export const DEFAULT_TRIGGER_WORD = "oxkh";
const SEED_RANGE = 2147483647;

const LABELS: Readonly<Record<string, string>> = {
  lipsync: "Talking character",
  motion: "Motion transfer",
  removebg: "Background removed",
  upscale: "Upscaled image",
  eraser: "Object erased",
};

/** A seed for the job: the store's, or a random one for a negative seed. */
export function jobSeed(seed: number, random: () => number = Math.random): number {
  return Number.isFinite(seed) && seed >= 0 ? Math.floor(seed) : Math.floor(random() * SEED_RANGE) % SEED_RANGE;
}

/** The clip length the cloud renders for the store's cloud frames and frame rate. */
export function cloudClipSeconds(model: string, state: Pick<CreateState, "cloudFrames" | "cloudFps">): number {
  return snapClipSeconds(model, state.cloudFrames, state.cloudFps);
}

/** The job's label: the studio model's name for a studio job without prompt, else by operation. */
export function jobLabel(plan: CloudPlan, prompt: string): string | undefined {
  if (plan.studio && !prompt.trim()) return studioModel(plan.model)?.label;
  return LABELS[plan.op];
}

export function baseJobParams(plan: CloudPlan, state: CreateState, random: () => number = Math.random): Record<string, unknown> {
  const { op, model, kind, studio } = plan;
  const params: Record<string, unknown> = { op: studio ? "studio" : op, client_request_id: crypto.randomUUID() };
  if (studio) {
    const fields = new Set(studioOptionFields(model));
    params.studio_options = Object.fromEntries(Object.entries(state.cloudStudioOptions).filter(([key]) => fields.has(key)));
  } else if (op === "generate" || op === "animate") {
    if (state.negativePrompt.trim() && (kind === "image" || studioModelHasField(model, "negative_prompt", op, plan.withCharacter))) {
      params.negative_prompt = state.negativePrompt;
    }
    Object.assign(params, { width: state.width, height: state.height, steps: state.steps, cfg: state.cfgScale, seed: jobSeed(state.seed, random) });
    if (kind === "video") Object.assign(params, { frames: cloudClipSeconds(model, state) * CLOUD_FPS, fps: CLOUD_FPS });
  }
  if (op === "edit") {
    params.denoise = state.denoise;
    if (editNeedsMask(model)) params.grow_mask_by = state.growMaskBy;
    if (state.source) Object.assign(params, { width: state.source.width, height: state.source.height });
  }
  if (op === "eraser") params.grow_mask_by = state.growMaskBy;
  if (op === "upscale" && kind === "image") params.target_resolution = state.targetResolution;
  if (op === "music") {
    params.duration = state.musicDuration;
    if (state.musicLyrics.trim()) params.lyrics = state.musicLyrics.trim();
  }
  if (op === "lora-train") {
    const trigger = state.triggerWord.trim();
    params.trigger_word = trigger || DEFAULT_TRIGGER_WORD;
    if (trigger) params.name = trigger;
  }
  if (plan.withCharacter && state.selectedCharacter) params.loras = [{ id: state.selectedCharacter.id }];
  if (!studio && lengthPrice(model, op)) params.max_credits = lengthCredits(model);
  const label = jobLabel(plan, state.prompt);
  if (label) params.label = label;
  if (kind === "image" && op === "generate" && state.cloudImageCount > 1) params.count = state.cloudImageCount;
  return params;
}
