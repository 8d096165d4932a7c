// What a Create run does with a chosen character: use it in an image run,
// refuse with a reason, let an uploaded source image win, or chain a first
// image of the character into a video that starts from it.
import { isI2VModel, runnableVideoLaneModels, type VideoLaneRow } from "../comfy/models/video";
import { characterCompatibilityText, characterLoraFile, isCharacterLora, withTriggerWord, type Character } from "./character_files";

export const IMAGE_INTENTS = ["image", "edit"] as const;
export const VIDEO_INTENTS = ["video", "animate", "extend", "lipsync", "motion"] as const;

export type CharacterPlan =
  | { kind: "none" }
  | { kind: "error"; message: string }
  | { kind: "image"; file: string }
  | { kind: "source-wins" }
  | { kind: "chain"; file: string };

export const MASK_TEXT =
  "A character in Edit works without a mask. Z Image cannot paint into a masked area. Clear the mask to use the character.";
export const NO_VIDEO_MODEL_TEXT =
  "This tab has no video model installed, so no video can start from your character. Install one with Download & install above, or remove the character.";

export function textOnlyVideoText(model: string): string {
  return `${model} makes video from text only and cannot start from your character. Pick a model that takes a start image (Wan 2.2, LTX, MiniMax H3) or remove the character.`;
}

const isImageIntent = (intent: string) => (IMAGE_INTENTS as readonly string[]).includes(intent);
const isVideoIntent = (intent: string) => (VIDEO_INTENTS as readonly string[]).includes(intent);

export interface CharacterPlanInput {
  character: Character | null | undefined;
  intent: string;
  hasMask: boolean;
  imageModelType: string;
  baseInstalled: boolean;
  hasSource: boolean;
  videoLaneEmpty: boolean;
  videoModel: string;
}

export function characterPlan(input: CharacterPlanInput): CharacterPlan {
  const file = characterLoraFile(input.character);
  if (!input.character || !file) return { kind: "none" };
  if (isImageIntent(input.intent)) {
    if (input.intent === "edit" && input.hasMask) return { kind: "error", message: MASK_TEXT };
    const refusal = characterCompatibilityText(file, input.imageModelType, input.baseInstalled);
    return refusal ? { kind: "error", message: refusal } : { kind: "image", file };
  }
  if (isVideoIntent(input.intent)) {
    if (input.hasSource) return { kind: "source-wins" };
    if (input.videoLaneEmpty) return { kind: "error", message: NO_VIDEO_MODEL_TEXT };
    if (input.intent === "video" && input.videoModel && !isI2VModel(input.videoModel)) {
      return { kind: "error", message: textOnlyVideoText(input.videoModel) };
    }
    return { kind: "chain", file };
  }
  return { kind: "none" };
}

export interface VideoModelLanes {
  video: readonly VideoLaneRow[];
  lipsync: readonly VideoLaneRow[];
  motion: readonly VideoLaneRow[];
}

export function videoLaneEmpty(intent: string, lanes: VideoModelLanes): boolean {
  if (intent === "lipsync") return lanes.lipsync.length === 0;
  if (intent === "motion") return lanes.motion.length === 0;
  if (!isVideoIntent(intent)) return false;
  return runnableVideoLaneModels(lanes.video, intent).length === 0;
}

const LIPSYNC_START = "portrait photo, head and shoulders, facing the camera, mouth closed, soft light, plain background";
const MOTION_START = "full body photo, standing, facing the camera, arms relaxed, plain background";

// The prompt of the chain's first step, with the character's trigger word in front.
export function characterStartPrompt(intent: string, prompt: string, character: Character | null | undefined): string {
  const base = intent === "lipsync" ? LIPSYNC_START : intent === "motion" ? MOTION_START : prompt;
  return withTriggerWord(base, character);
}

// The longer side becomes 1024; each side a multiple of 16 (nearest), at least 256.
export function characterStartSize(width: number, height: number): { width: number; height: number } {
  const w = width > 0 ? width : 1024;
  const h = height > 0 ? height : 1024;
  const scale = 1024 / Math.max(w, h);
  const side = (n: number) => Math.max(256, Math.round((n * scale) / 16) * 16);
  return { width: side(w), height: side(h) };
}

export interface LoraPick {
  name: string;
  strength: number;
}

// At most one character LoRA: every other LoRA stays, the named character is added.
export function withCharacterLora(loras: readonly LoraPick[], file: string, strength: number): LoraPick[] {
  const existing = loras.find((l) => l.name === file);
  return [...loras.filter((l) => !isCharacterLora(l.name)), existing ?? { name: file, strength }];
}

export function withoutCharacterLoras(loras: readonly LoraPick[]): LoraPick[] {
  return loras.filter((l) => !isCharacterLora(l.name));
}
