// One cloud run of the Create path: which model it runs on, the checks of
// its inputs, and the job parameters with the uploads they need. Chat order
// runs go through the same functions.
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { lengthCredits, lengthPrice, runCredits } from "../catalogue/prices";
import {
  cloudModelById,
  defaultCloudModel,
  editNeedsMask,
  modelForOp,
  resolveCharacterModel,
  resolveOpPick,
} from "../catalogue/selection";
import { isStudioModel, requiredInputPaths, studioModel, studioModelHasField, studioOptionFields } from "../catalogue/studio";
import { CloudJobError, errorMessage, POLLING_ABORTED_TEXT, RENDER_TIMED_OUT_TEXT } from "../errors";
import type { JobKind, UploadRole } from "../jobs";
import { snapClipSeconds } from "../presets";
import { INTENT_ROLES, intentKindOp, referenceSlots, resolveIntentModel, studioCreditsOrDefault } from "../roles";
import { safetyMessage, type SafetyResult } from "../safety";
import { CreateInputError, FPS } from "./types";

export type InputRef =
  | { type: "job"; jobId: string; width?: number; height?: number }
  | { type: "blob"; file: Blob; name?: string; width?: number; height?: number }
  | { type: "dataUrl"; url: string; width?: number; height?: number };

export interface CreateRunInputs {
  source?: InputRef | null;
  mask?: InputRef | null;
  video?: InputRef | null;
  audio?: InputRef | null;
  extend?: InputRef | null;
  clip?: InputRef | null;
  references?: InputRef[];
  train?: InputRef[];
}

export interface CreateRunState {
  intent: string;
  characterTab: "train" | "use";
  cloudImageModel: string;
  cloudVideoModel: string;
  cloudOpModel: string;
  prompt: string;
  negativePrompt: string;
  width: number;
  height: number;
  steps: number;
  cfg: number;
  seed: number;
  denoise: number;
  growMaskBy: number;
  frames: number;
  fps: number;
  musicDuration: number;
  musicLyrics: string;
  triggerWord: string;
  character: { id: string; family: string } | null;
  studioOptions: Record<string, unknown>;
  studioCredits?: number;
  inputs: CreateRunInputs;
}

export const DEFAULT_RUN_STATE: CreateRunState = {
  intent: "image",
  characterTab: "train",
  cloudImageModel: "",
  cloudVideoModel: "",
  cloudOpModel: "",
  prompt: "",
  negativePrompt: "",
  width: 1024,
  height: 1024,
  steps: 20,
  cfg: 7,
  seed: -1,
  denoise: 0.7,
  growMaskBy: 6,
  frames: 80,
  fps: 16,
  musicDuration: 60,
  musicLyrics: "",
  triggerWord: "",
  character: null,
  studioOptions: {},
  inputs: {},
};

export function runState(fields: Partial<CreateRunState>): CreateRunState {
  return { ...DEFAULT_RUN_STATE, ...fields, inputs: { ...(fields.inputs ?? {}) } };
}

export const SPECIAL_OPS = new Set(["lipsync", "extend", "motion", "music", "tts", "lora-train"]);

export const RUN_LABELS: Readonly<Record<string, string>> = {
  lipsync: "Talking character",
  motion: "Motion transfer",
  removebg: "Background removed",
  upscale: "Upscaled",
  eraser: "Object erased",
  extend: "Extended clip",
  music: "Track",
  tts: "Voice",
};

export interface RunPlan {
  intent: string;
  kind: JobKind;
  op: string;
  /** The model the job runs on. */
  model: string;
  /** The model the user chose; the gallery records it when the cloud substitutes its utility model. */
  chosenModel: string;
  studio: boolean;
  withCharacter: boolean;
}

export function planRun(state: CreateRunState): RunPlan {
  const intent = state.intent;
  let { kind, op } = intentKindOp(intent);
  if (intent === "video_upscale") [kind, op] = ["video", "upscale"];
  const withCharacter = intent === "character" && state.characterTab === "use";
  if (withCharacter) [kind, op] = ["image", "generate"];
  let choice: string | undefined;
  if (withCharacter) choice = state.character ? resolveCharacterModel(state.character.family, state.cloudOpModel) : undefined;
  else if (INTENT_ROLES[intent]) choice = resolveIntentModel(intent, state.cloudOpModel) || undefined;
  else if (SPECIAL_OPS.has(op)) choice = resolveOpPick(op, state.cloudOpModel) || undefined;
  else choice = (kind === "video" ? state.cloudVideoModel : state.cloudImageModel) || defaultCloudModel(kind);
  if (!choice && !withCharacter) throw new CreateInputError(`No ${kind} model is available right now.`);
  const chosen = choice ?? "";
  const model = withCharacter || INTENT_ROLES[intent] ? chosen : modelForOp(kind, op, chosen);
  const studio = isStudioModel(model);
  if (studio) kind = studioModel(model)!.kind;
  else if ((SPECIAL_OPS.has(op) || withCharacter) && cloudModelById(model)) kind = cloudModelById(model)!.kind;
  return { intent, kind, op, model, chosenModel: chosen, studio, withCharacter };
}

const fail = (text: string): never => {
  throw new CreateInputError(text);
};

export function validateRun(plan: RunPlan, state: CreateRunState, checkSafety: (text: string) => SafetyResult): void {
  const { op, model } = plan;
  const inputs = state.inputs;
  if ((op === "generate" || op === "music") && !state.prompt.trim()) fail("Please enter a prompt.");
  const safety = checkSafety([state.prompt, state.negativePrompt, state.musicLyrics, state.triggerWord].filter(Boolean).join("\n"));
  if (safety.blocked) fail(safetyMessage(safety.reason));
  if (plan.withCharacter) {
    if (!state.character) fail("Pick a character from your shelf first, or train one.");
    if (!model) fail("This character has no compatible generation model yet.");
  }
  if (op === "lora-train" && (inputs.train?.length ?? 0) < 4) fail("Add at least 4 photos of your character (more is better, up to 30).");
  if (op === "lipsync") {
    if (!inputs.audio) fail("Add a voice first: upload an audio file or generate one.");
    if (cloudModelById(model)?.lipsync_source === "video") {
      if (!(inputs.clip ?? inputs.video)) fail("Add the video clip to re-sync.");
    } else if ((plan.studio ? requiredInputPaths(model).includes("source_path") : true) && !inputs.source) {
      fail("Add a portrait image for your character.");
    }
  }
  if (op === "extend" && !inputs.extend) fail("Pick one of your cloud videos to extend.");
  if (op === "motion" && (!inputs.source || !(inputs.video ?? inputs.clip))) fail("Motion control needs a character image and a driving video.");
  if (op === "upscale" && plan.kind === "video") {
    if (!inputs.video) fail("Generate a video first. Enhance Video sharpens your most recent clip.");
  } else if (op !== "generate" && !SPECIAL_OPS.has(op) && !inputs.source) {
    fail("Add a source image first.");
  }
}

export interface BuildDeps {
  uploadInput: (file: Blob | ArrayBuffer | Uint8Array, role: UploadRole, origin?: string | null) => Promise<string>;
  adoptInput: (jobId: string, role: UploadRole, origin?: string | null) => Promise<string>;
  jobResultUrl?: (jobId: string) => Promise<string | null>;
  origin?: string | null;
  signal?: AbortSignal;
}

const EXPIRED: Record<UploadRole, string> = {
  video: "That clip has expired. Re-render it first.",
  audio: "That audio has expired. Create it again first.",
  source: "That image has expired. Create it again first.",
  mask: "That image has expired. Create it again first.",
  train: "That image has expired. Create it again first.",
};

function dataUrlBytes(url: string): Uint8Array {
  const comma = url.indexOf(",");
  const data = url.slice(comma + 1);
  if (!/;base64$/i.test(url.slice(0, comma))) return new TextEncoder().encode(decodeURIComponent(data));
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Sends one input to the cloud: an earlier job's result is adopted, a file uploaded. */
export async function sendInput(ref: InputRef, role: UploadRole, deps: BuildDeps): Promise<string> {
  if (ref.type === "job") {
    try {
      return await deps.adoptInput(ref.jobId, role, deps.origin);
    } catch (error) {
      if (error instanceof CloudJobError && (error.status === 404 || error.status === 409)) throw new CreateInputError(EXPIRED[role]);
      throw error;
    }
  }
  return deps.uploadInput(ref.type === "blob" ? ref.file : dataUrlBytes(ref.url), role, deps.origin);
}

async function resultOf(jobId: string, deps: BuildDeps, expiredText: string): Promise<string> {
  const url = deps.jobResultUrl ? await deps.jobResultUrl(jobId) : null;
  if (!url) throw new CreateInputError(expiredText);
  return url;
}

export async function buildJobParams(
  plan: RunPlan,
  state: CreateRunState,
  deps: BuildDeps,
  progress: (text: string) => void = () => {},
): Promise<Record<string, unknown>> {
  const { op, model, kind } = plan;
  const inputs = state.inputs;
  const params: Record<string, unknown> = { op: plan.studio ? "studio" : op };
  if (plan.studio) {
    const fields = new Set(studioOptionFields(model));
    params.studio_options = Object.fromEntries(Object.entries(state.studioOptions).filter(([key]) => fields.has(key)));
    if (state.studioCredits !== undefined) params.max_credits = state.studioCredits;
  } else if (lengthPrice(model, op)) {
    params.max_credits = state.studioCredits ?? lengthCredits(model);
  }
  if (op === "generate" || op === "animate" || op === "edit") {
    if (state.negativePrompt.trim() && studioModelHasField(model, "negative_prompt", op, plan.withCharacter)) {
      params.negative_prompt = state.negativePrompt;
    }
    const source = inputs.source;
    const own = op === "edit" && source?.width && source?.height;
    params.width = own ? source!.width : state.width;
    params.height = own ? source!.height : state.height;
    params.steps = state.steps;
    params.cfg = state.cfg;
    if (state.seed !== -1) params.seed = state.seed;
  }
  if (kind === "video" && (op === "generate" || op === "animate") && !plan.studio) {
    params.frames = snapClipSeconds(model, state.frames, state.fps) * FPS;
    params.fps = FPS;
  }
  const maskedEdit = op === "edit" && editNeedsMask(model);
  if (maskedEdit) params.denoise = state.denoise;
  if (maskedEdit || op === "eraser") params.grow_mask_by = state.growMaskBy;
  if (op === "upscale" && !plan.studio) params.target_resolution = kind === "video" ? "1080p" : "4k";
  if (op === "music" && !plan.studio) {
    params.duration = state.musicDuration;
    if (state.musicLyrics.trim()) params.lyrics = state.musicLyrics.trim();
  }
  if (op === "lora-train") {
    params.trigger_word = state.triggerWord.trim() || "oxkh";
    if (state.triggerWord.trim()) params.name = state.triggerWord.trim();
  }
  if (plan.withCharacter && state.character) params.loras = [{ id: state.character.id }];

  // inputs
  const studioInputs = plan.studio ? Object.values(studioModel(model)!.inputs) : [];
  if (op === "upscale" && kind === "video" && inputs.video) {
    progress("Uploading video…");
    params.video_path = await sendInput(inputs.video, "video", deps);
  }
  if (op !== "generate" && !SPECIAL_OPS.has(op) && !(op === "upscale" && kind === "video") && inputs.source) {
    if (plan.studio && studioInputs.includes("image_paths")) {
      const extra = op === "edit" || op === "animate" ? (inputs.references ?? []).slice(0, Math.max(0, referenceSlots(model) - 1)) : [];
      const all = [inputs.source, ...extra];
      const paths: string[] = [];
      for (let i = 0; i < all.length; i++) {
        if (deps.signal?.aborted) break;
        progress(`Uploading photos… ${i + 1}/${all.length}`);
        paths.push(await sendInput(all[i]!, "source", deps));
      }
      params.image_paths = paths;
      if (studioInputs.includes("source_path")) params.source_path = paths[0];
    } else {
      params.source_path = await sendInput(inputs.source, "source", deps);
    }
  }
  if (op === "eraser" || maskedEdit) {
    if (!inputs.mask) {
      fail(op === "eraser" ? "Paint over the object you want to erase first." : "Paint a mask first. The edit only changes the painted area.");
    }
    params.mask_path = await sendInput(inputs.mask!, "mask", deps);
  }
  if ((op === "lipsync" || op === "motion") && inputs.source) params.source_path = await sendInput(inputs.source, "source", deps);
  const clip = op === "lipsync" ? (inputs.clip ?? inputs.video) : op === "motion" ? (inputs.video ?? inputs.clip) : null;
  if (clip) {
    progress("Uploading video…");
    params.video_path = await sendInput(clip, "video", deps);
  }
  if (op === "lipsync" && inputs.audio) {
    progress("Uploading audio…");
    if (inputs.audio.type === "job" && !plan.studio) {
      params.audio_url = await resultOf(inputs.audio.jobId, deps, "That voice has expired. Generate it again first.");
    } else {
      params.audio_path = await sendInput(inputs.audio, "audio", deps);
    }
  }
  if (op === "lora-train") {
    const photos = inputs.train ?? [];
    const paths: string[] = [];
    for (let i = 0; i < photos.length; i++) {
      if (deps.signal?.aborted) break;
      progress(`Uploading training photos… ${i + 1}/${photos.length}`);
      paths.push(await sendInput(photos[i]!, "train", deps));
    }
    params.image_paths = paths;
  }
  if (op === "extend" && inputs.extend) {
    if (plan.studio) {
      progress("Uploading video…");
      params.video_path = await sendInput(inputs.extend, "video", deps);
    } else if (inputs.extend.type !== "job") {
      fail(
        "This model can only continue one of your own results. Pick a result or a gallery clip, or choose another extend model for an uploaded clip.",
      );
    } else {
      params.source_url = await resultOf(inputs.extend.jobId, deps, "The source clip has expired. Re-render it first.");
    }
  }
  if (RUN_LABELS[op]) params.label = RUN_LABELS[op];
  return params;
}

export interface RunErrorInfo {
  kind: "price" | "rate" | "timeout" | "aborted" | "other";
  text: string;
  credits?: number;
}

export function classifyRunError(error: unknown, perImage = false): RunErrorInfo {
  const message = errorMessage(error);
  const cloud = error instanceof CloudJobError ? error : null;
  if (cloud?.status === 409 && cloud.code === "quote_changed") {
    if (typeof cloud.credits !== "number") return { kind: "price", text: message };
    const what = perImage ? "each image" : "this run";
    return {
      kind: "price",
      credits: cloud.credits,
      text: `The price has changed: ${what} now costs ${cloud.credits.toLocaleString("en-US")} credits. Nothing was charged. Press Start again to confirm.`,
    };
  }
  if (cloud?.status === 429) return { kind: "rate", text: "Too many requests at once. Wait a moment and try again." };
  if (message === RENDER_TIMED_OUT_TEXT) {
    return { kind: "timeout", text: "Still rendering. This is taking longer than expected. It will appear in your history when it completes." };
  }
  if (message === POLLING_ABORTED_TEXT || (error instanceof DOMException && error.name === "AbortError")) return { kind: "aborted", text: "" };
  return { kind: "other", text: message };
}

/** The table price of a classic run (or a studio model's default price outside studio operations). */
export function estimateCredits(
  kind: JobKind,
  model: string,
  seconds?: number,
  op = "generate",
  resolution?: string,
  withCharacter = false,
): number | undefined {
  if (isStudioModel(model) && op !== "studio") return studioCreditsOrDefault(model);
  let length = seconds;
  if (op === "music") length = Math.min(240, Math.max(5, seconds !== undefined && seconds > 0 ? seconds : 60));
  if (withCharacter) {
    const lora = cloudModelById(model)?.credits?.lora;
    if (lora !== undefined) return lora;
  }
  const quota = useCloudAccountStore.getState().quota as { costs?: { image?: number; video?: number } } | null;
  const fallback = kind === "video" ? (quota?.costs?.video ?? 0) : kind === "image" ? (quota?.costs?.image ?? 0) : 0;
  return runCredits(kind, op, model, length, fallback, resolution);
}
