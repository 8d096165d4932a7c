// Which cloud job a press of Create makes: the Create store read as the run
// planner's state, the planned kind, operation and model, and the checks
// that must pass before anything is uploaded.
import { cloudMediaLive, cloudModelById } from "../../cloud/catalogue/selection";
import { requiredInputPaths } from "../../cloud/catalogue/studio";
import { planRun, runState, type CreateRunState, type RunPlan } from "../../cloud/orders/create_path";
import { safetyMessage, type SafetyResult } from "../../cloud/safety";
import type { CreateState } from "../create_store";
import * as T from "./texts";

/** The store's values as the run planner reads them (inputs are read by the upload step). */
export function runStateOf(state: CreateState): CreateRunState {
  const character = state.selectedCharacter;
  return runState({
    intent: state.intent,
    characterTab: state.characterTab,
    cloudImageModel: state.cloudImageModel,
    cloudVideoModel: state.cloudVideoModel,
    cloudOpModel: state.cloudOpModel,
    prompt: state.prompt,
    negativePrompt: state.negativePrompt,
    width: state.width,
    height: state.height,
    steps: state.steps,
    cfg: state.cfgScale,
    seed: state.seed,
    denoise: state.denoise,
    growMaskBy: state.growMaskBy,
    frames: state.cloudFrames,
    fps: state.cloudFps,
    musicDuration: state.musicDuration,
    musicLyrics: state.musicLyrics,
    triggerWord: state.triggerWord,
    character: character ? { id: character.id, family: character.family } : null,
    studioOptions: state.cloudStudioOptions,
    ...(state.cloudStudioCredits !== null ? { studioCredits: state.cloudStudioCredits } : {}),
  });
}

export type CloudPlan = RunPlan;

/** The planned job, or the sentence that stops the press. */
export function planCloudRun(state: CreateState): { plan: CloudPlan } | { error: string } {
  try {
    return { plan: planRun(runStateOf(state)) };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}

/** What a talking-character model needs besides the voice: a portrait or the clip to re-sync. */
export function lipsyncNeeds(plan: CloudPlan): "portrait" | "clip" | null {
  if (plan.studio) {
    const paths = requiredInputPaths(plan.model);
    if (paths.includes("source_path")) return "portrait";
    if (paths.includes("video_path")) return "clip";
    return null;
  }
  return cloudModelById(plan.model)?.lipsync_source === "video" ? "clip" : "portrait";
}

/** The texts a person typed, checked together by the safety filter. */
export function typedText(state: CreateState): string {
  return [state.prompt, state.negativePrompt, state.musicLyrics, state.triggerWord].filter((text) => text && text.trim()).join("\n");
}

export interface CheckContext {
  /** Whether the cloud's GPU fleet takes jobs (the catalogue says). */
  live?: boolean;
  safety: SafetyResult;
}

/** The first check of the cloud lane that fails, in the lane's order, or null. */
export function cloudRunRefusal(state: CreateState, plan: CloudPlan, context: CheckContext): string | null {
  const { op } = plan;
  if (!(context.live ?? cloudMediaLive())) return T.FLEET_NOT_LIVE_TEXT;
  if ((op === "generate" || op === "music" || op === "tts") && !state.prompt.trim()) return T.PROMPT_MISSING_TEXT;
  if (context.safety.blocked) return safetyMessage(context.safety.reason);
  if (plan.withCharacter) {
    if (!state.selectedCharacter) return T.PICK_CHARACTER_TEXT;
    if (!plan.model) return T.CHARACTER_NO_MODEL_TEXT;
  }
  if (op === "lora-train") {
    const count = state.trainImages.length;
    if (count < T.TRAIN_PHOTO_MINIMUM) return T.TRAIN_TOO_FEW_TEXT;
    if (count > T.TRAIN_PHOTO_LIMIT) return T.trainTooManyText(count);
  }
  if (op === "lipsync") {
    if (!state.audioInput && !state.voiceFromJob) return T.VOICE_MISSING_TEXT;
    const needs = lipsyncNeeds(plan);
    if (needs === "portrait" && !state.source) return T.PORTRAIT_MISSING_TEXT;
    if (needs === "clip" && !state.videoInput) return T.CLIP_MISSING_TEXT;
  }
  if (op === "extend" && !state.extendSource) return T.EXTEND_MISSING_TEXT;
  if (op === "motion" && (!state.source || !state.videoInput)) return T.MOTION_MISSING_TEXT;
  const special = ["generate", "lora-train", "lipsync", "extend", "motion", "music", "tts"];
  if (!special.includes(op) && !state.source) return T.SOURCE_MISSING_TEXT;
  return null;
}
