// Create roles: the kinds of step a cloud run can be (image, animate,
// speech, talking, upscale, …), the models that can play each one, their
// inputs, and the intents of the Create view and of chat orders.
import {
  CHARACTER_MODEL_FAMILY,
  cloudModelById,
  defaultCloudModel,
  i2vModels,
  modelForOp,
  modelsForOp,
  resolveCharacterModel,
  resolveOpPick,
  STUDIO_EDIT_MODELS,
  studioEntries,
  studioImageToVideoIds,
  studioReferenceToVideoIds,
  studioTextToVideoIds,
  t2vModels,
  cloudModelsFor,
} from "./catalogue/selection";
import { runCredits } from "./catalogue/prices";
import { studioDefaultCredits, studioModel, studioSchema, tryStudioCredits, type Options } from "./catalogue/studio";
import { STUDIO_MODELS } from "./catalogue/studio_models";
import type { ModelTier, ModelWeights } from "./catalogue/types";
import type { CloudJob, JobKind } from "./jobs";
import { promptNote } from "./presets";

export type Role =
  | "image" | "animate" | "video" | "reference" | "soundtrack" | "speech" | "music" | "talking"
  | "presenter" | "duo" | "extend" | "motion" | "restyle" | "angles" | "edit" | "upscale";

export interface RoleModel {
  id: string;
  label: string;
  kind: JobKind;
  op: string;
  adult: boolean;
  tier?: ModelTier;
  weights?: ModelWeights;
}

interface RoleRow {
  op: string;
  inputs: Record<string, string>;
  prompt: boolean;
  candidates: () => string[];
}

const ids = (list: readonly { id: string }[]) => list.map((model) => model.id);
const studioIdsWhere = (test: (id: string) => boolean) => Object.keys(STUDIO_MODELS).filter(test);

export const ROLE_TABLE: Readonly<Record<Role, RoleRow>> = {
  image: {
    op: "generate",
    inputs: {},
    prompt: true,
    candidates: () => [
      ...studioIdsWhere((id) => STUDIO_MODELS[id]!.kind === "image" && Object.keys(STUDIO_MODELS[id]!.inputs).length === 0),
      ...ids(cloudModelsFor("image")),
    ],
  },
  animate: { op: "animate", inputs: { image: "source_path" }, prompt: true, candidates: () => [...studioImageToVideoIds(), ...ids(i2vModels())] },
  video: { op: "generate", inputs: {}, prompt: true, candidates: () => [...studioTextToVideoIds(), ...ids(t2vModels())] },
  reference: { op: "studio", inputs: {}, prompt: true, candidates: () => studioReferenceToVideoIds() },
  soundtrack: { op: "studio", inputs: {}, prompt: false, candidates: () => ["mmaudio-v2", "hunyuan-video-foley"] },
  speech: {
    op: "tts",
    inputs: {},
    prompt: true,
    candidates: () => ["preset-qwen3-tts", "qwen3-tts", "qwen3-tts-clone", "qwen3-tts-design", "seed-speech-tts", "minimax-speech-turbo", "minimax-speech-hd", "inworld-tts", "eleven-v3", "chatterbox-tts"],
  },
  music: { op: "music", inputs: {}, prompt: true, candidates: () => ["ace-step", "ace-step-1.5", "sonilo-music", "minimax-music", "mureka-song", "eleven-music"] },
  talking: {
    op: "lipsync",
    inputs: { image: "source_path", audio: "audio_path" },
    prompt: false,
    candidates: () => ["infinitetalk", "infinitetalk-fast", "p-video-avatar", "longcat-avatar", "lipsync-3-avatar", "seedance-2.5-avatar"],
  },
  presenter: { op: "studio", inputs: {}, prompt: false, candidates: () => ["heygen-twin"] },
  duo: { op: "studio", inputs: {}, prompt: false, candidates: () => ["infinitetalk-multi", "longcat-avatar-multi"] },
  extend: {
    op: "extend",
    inputs: {},
    prompt: true,
    candidates: () => ["preset-wan-2.2-spicy-extend", "wan-2.2-spicy-extend", "ltx-2-extend", "pixverse-extend", "wan-3.0-extend", "seedance-2.5-extend"],
  },
  motion: {
    op: "motion",
    inputs: { image: "source_path", video: "video_path" },
    prompt: false,
    candidates: () => ["scail-2", "wan-2.2-animate-2", "wan-2.2-animate", "steady-dancer", "p-video-animate", "dreamactor-v2"],
  },
  restyle: { op: "studio", inputs: {}, prompt: true, candidates: () => ["wan-ditto", "minimax-h3-video-edit"] },
  angles: { op: "studio", inputs: {}, prompt: false, candidates: () => ["qwen-image-angles"] },
  edit: { op: "edit", inputs: { image: "source_path" }, prompt: true, candidates: () => [...STUDIO_EDIT_MODELS, "qwen-image-edit"] },
  upscale: {
    op: "upscale",
    inputs: { video: "video_path" },
    prompt: false,
    candidates: () => ["video-upscaler", "flashvsr", "video-upscaler-pro", "ultimate-video-upscaler", "crystal-upscaler", "flux-3-upscale"],
  },
};
export const ROLES = Object.keys(ROLE_TABLE) as Role[];

const isOffered = (id: string) => studioEntries([id]).length > 0;
const presetVariantOf = (classicId: string) => Object.values(STUDIO_MODELS).find((model) => model.sourceModel === classicId)?.id;

/** A studio model's display label: its source model's catalogue label, else its own. */
export function modelDisplayLabel(id: string): string {
  const studio = studioModel(id);
  if (studio) {
    return (studio.sourceModel ? cloudModelById(studio.sourceModel)?.label : undefined) ?? cloudModelById(id)?.label ?? studio.label ?? id;
  }
  return cloudModelById(id)?.label ?? id;
}

function roleEntry(role: Role, id: string): RoleModel | null {
  const studio = studioModel(id);
  if (studio) {
    const own = cloudModelById(id);
    const source = studio.sourceModel ? cloudModelById(studio.sourceModel) : undefined;
    return {
      id,
      label: modelDisplayLabel(id),
      kind: studio.kind,
      op: "studio",
      adult: studio.adult,
      tier: own?.tier ?? source?.tier ?? studio.tier,
      weights: own?.weights ?? source?.weights ?? studio.weights,
    };
  }
  const model = cloudModelById(id);
  if (!model?.kind) return null;
  return { id, label: model.label, kind: model.kind, op: ROLE_TABLE[role].op, adult: model.adult === true, tier: model.tier, weights: model.weights };
}

export function roleModels(role: Role, adultFirst = false): RoleModel[] {
  const row = ROLE_TABLE[role];
  if (!row) return [];
  const candidates = row.candidates();
  const seen = new Set<string>();
  const entries: RoleModel[] = [];
  for (const id of candidates) {
    if (seen.has(id)) continue;
    seen.add(id);
    if (studioModel(id)) {
      if (!isOffered(id)) continue;
    } else {
      const variant = presetVariantOf(id);
      if (variant && candidates.includes(variant) && isOffered(variant)) continue;
    }
    const entry = roleEntry(role, id);
    if (entry) entries.push(entry);
  }
  if (adultFirst) {
    const adult = entries.filter((entry) => entry.adult);
    if (adult.length) return adult;
  }
  return entries;
}

export function roleModelById(role: Role, id: string): RoleModel | undefined {
  return roleModels(role).find((model) => model.id === id);
}

/** The role table's inputs of a classic model (qwen3-tts-clone takes a voice). */
export function roleInputs(role: Role, id: string): Record<string, string> {
  if (role === "speech" && id === "qwen3-tts-clone") return { audio: "audio_path" };
  return { ...(ROLE_TABLE[role]?.inputs ?? {}) };
}

export function modelInputs(role: Role, id: string): Record<string, string> {
  const studio = studioModel(id);
  return studio ? { ...studio.inputs } : roleInputs(role, id);
}

export function requiredModelInputs(role: Role, id: string): Record<string, string> {
  const studio = studioModel(id);
  if (!studio) return roleInputs(role, id);
  const required = new Set(studioSchema(id).required);
  return Object.fromEntries(Object.entries(studio.inputs).filter(([field]) => required.has(field)));
}

export function roleNeedsPrompt(role: Role): boolean {
  return ROLE_TABLE[role]?.prompt ?? false;
}

export function roleHasChoice(role: Role, adultFirst = false): boolean {
  return roleModels(role, adultFirst).length > 1;
}

export function roleOfModel(id: string): Role | undefined {
  return ROLES.find((role) => ROLE_TABLE[role].candidates().includes(id));
}

export { promptNote };

// ---- intents ----

const INTENT_KIND_OP: Record<string, [JobKind, string]> = {
  edit: ["image", "edit"],
  removebg: ["image", "removebg"],
  upscale: ["image", "upscale"],
  eraser: ["image", "eraser"],
  video: ["video", "generate"],
  animate: ["video", "animate"],
  character: ["image", "lora-train"],
  lipsync: ["video", "lipsync"],
  music: ["audio", "music"],
  extend: ["video", "extend"],
  motion: ["video", "motion"],
  video_upscale: ["video", "upscale"],
};
export const INTENT_ROLES: Readonly<Record<string, Role[]>> = {
  lipsync: ["talking", "presenter"],
  music: ["music"],
  extend: ["extend"],
  motion: ["motion"],
  video_upscale: ["upscale"],
};

export function intentKindOp(intent: string): { kind: JobKind; op: string } {
  const [kind, op] = INTENT_KIND_OP[intent] ?? ["image", "generate"];
  return { kind, op };
}

export function intentModels(intent: string): RoleModel[] {
  const list: RoleModel[] = [];
  const add = (model: RoleModel) => {
    if (!list.some((entry) => entry.id === model.id)) list.push(model);
  };
  if (intent === "lipsync") {
    for (const model of modelsForOp("video", "lipsync")) {
      add({ id: model.id, label: model.label, kind: model.kind, op: "lipsync", adult: model.adult === true, tier: model.tier, weights: model.weights });
    }
  }
  for (const role of INTENT_ROLES[intent] ?? []) roleModels(role).forEach(add);
  return list;
}

export function resolveIntentModel(intent: string, id: string): string {
  const list = intentModels(intent);
  return list.some((model) => model.id === id) ? id : (list[0]?.id ?? id);
}

export interface CloudSelection {
  cloudImageModel?: string;
  cloudVideoModel?: string;
  cloudOpModel?: string;
}

export function cloudModelForIntent(intent: string, selection: CloudSelection, family?: string | null): string {
  if (family) {
    const model = resolveCharacterModel(family, selection.cloudOpModel ?? "");
    return model ? modelForOp("image", "generate", model) : "";
  }
  if (INTENT_ROLES[intent]) return resolveIntentModel(intent, selection.cloudOpModel ?? "");
  const { kind, op } = intentKindOp(intent);
  const chosen =
    intent === "character"
      ? resolveOpPick(op, selection.cloudOpModel ?? "")
      : kind === "video"
        ? selection.cloudVideoModel
        : selection.cloudImageModel;
  const id = chosen || defaultCloudModel(kind) || "";
  return modelForOp(kind, op, id);
}

export interface IntentState extends CloudSelection {
  character?: { id: string; family: string } | null;
  characterTab?: "train" | "use";
}

export function studioModelForState(intent: string, state: IntentState): string | undefined {
  if (intent === "character") return undefined;
  const family = state.characterTab === "use" ? state.character?.family : null;
  const id = cloudModelForIntent(intent, state, family);
  return studioModel(id) ? id : undefined;
}

export function requiredIntentInputs(intent: string, id: string): Record<string, string> {
  const role = (INTENT_ROLES[intent] ?? []).find((r) => ROLE_TABLE[r].candidates().includes(id)) ?? roleOfModel(id);
  return role ? requiredModelInputs(role, id) : studioModel(id) ? requiredModelInputs("image", id) : {};
}

// ---- prices ----

export function classicRunCredits(kind: JobKind, id: string, op: string, params: Record<string, unknown> = {}): number | undefined {
  const frames = params.frames;
  const fps = params.fps;
  let seconds: number | undefined;
  if (kind === "video" && typeof frames === "number" && typeof fps === "number" && fps > 0) seconds = frames / fps;
  else if (kind === "audio" && typeof params.duration === "number") seconds = params.duration;
  const resolution = typeof params.target_resolution === "string" ? params.target_resolution : undefined;
  const credits = runCredits(kind, op, id, seconds, undefined, resolution);
  return credits !== undefined && Number.isFinite(credits) ? credits : undefined;
}

export function studioCreditsOrDefault(id: string, options?: Options, characters?: number, seconds?: number, images?: number): number | undefined {
  const credits = tryStudioCredits(id, options, seconds, images, characters);
  if (credits !== undefined) return credits;
  try {
    return studioDefaultCredits(id);
  } catch {
    return undefined;
  }
}

export function studioOptionValue(id: string, options: Options | undefined, field: string): unknown {
  if (options && options[field] !== undefined) return options[field];
  const model = studioModel(id);
  if (model && model.defaults[field] !== undefined) return model.defaults[field];
  return model ? studioSchema(id).properties[field]?.default : undefined;
}

export function pricedByInput(id: string): boolean {
  const mode = studioModel(id)?.price.mode;
  return mode === "input" || mode === "both" || mode === "inout";
}

// ---- references ----

export function referenceSlots(id: string): number {
  const studio = studioModel(id);
  const field = studio && Object.entries(studio.inputs).find(([, param]) => param === "image_paths")?.[0];
  if (!field) return 0;
  return Math.min(studioSchema(id).properties[field]?.maxItems ?? 1, 5);
}

export function extraReferenceSlots(id: string): number {
  return Math.max(0, referenceSlots(id) - 1);
}

export function multiReferenceModel(intent: string, state: IntentState): string | undefined {
  if (intent !== "edit" && intent !== "animate") return undefined;
  const id = studioModelForState(intent, state);
  return id && referenceSlots(id) > 1 ? id : undefined;
}

export function imageCountFor(id: string, references: unknown): number | undefined {
  const studio = studioModel(id);
  if (!studio) return undefined;
  const params = Object.values(studio.inputs);
  if (!params.length || !params.every((param) => ["source_path", "image_paths", "last_image_path"].includes(param))) return undefined;
  const count = typeof references === "number" && Number.isFinite(references) ? Math.max(0, Math.floor(references)) : 0;
  return 1 + Math.min(count, extraReferenceSlots(id));
}

// ---- gallery ----

export function jobToGalleryItem(job: CloudJob, now: number = Date.now()) {
  return {
    id: job.id,
    jobId: job.id,
    type: (job.kind ?? "image") as JobKind,
    model: job.model ?? "",
    remoteUrl: job.result_url ?? undefined,
    attestation: job.attestation,
    createdAt: now,
    modelType: "unknown",
    batchSize: 1,
    seed: 0,
    steps: 0,
    cfgScale: 0,
    width: 0,
    height: 0,
    filename: "",
    subfolder: "",
    negativePrompt: "",
    sampler: "",
    scheduler: "",
  };
}

export { CHARACTER_MODEL_FAMILY };
