// What an order may ask for: the models of each intent, the presets, and the
// options of intent runs and of preset steps, with their coercion and checks.
import {
  animatePickerModels,
  cloudModelById,
  cloudModelsFor,
  editCapableModels,
  editNeedsMask,
  opPickerModels,
  studioOnlyImageModels,
  videoPickerModels,
} from "../catalogue/selection";
import { isStudioModel, studioModel, studioModelHasField, studioOptionFields, studioSchema } from "../catalogue/studio";
import { STUDIO_MODELS } from "../catalogue/studio_models";
import type { CloudModel, SchemaProperty } from "../catalogue/types";
import { CREATE_PRESETS, clipLengths, type CreatePreset } from "../presets";
import { intentKindOp, intentModels, modelInputs, roleModels, type Role, type RoleModel } from "../roles";
import { OrderSpecError } from "./types";

export type OptionsSchema = Record<string, SchemaProperty>;

export const IMAGE_ASPECTS: Readonly<Record<string, [number, number]>> = {
  "1:1": [1024, 1024],
  "3:4": [768, 1024],
  "4:3": [1024, 768],
  "16:9": [1024, 576],
};
export const VIDEO_ASPECTS: Readonly<Record<string, [number, number]>> = { "16:9": [1280, 720], "9:16": [720, 1280] };
export const ANIMATE_SIZE: [number, number] = [1280, 720];
export const QWEN_VOICES = ["Serena", "Vivian", "Ryan", "Aiden", "Dylan", "Eric", "Sohee", "Ono_Anna", "Uncle_Fu"];

export const INTENT_TITLES: Readonly<Record<string, string>> = {
  image: "Image",
  edit: "Edit image",
  removebg: "Remove background",
  upscale: "Enhance image",
  eraser: "Erase",
  character: "Dudoziruz Uroved",
  video: "Video",
  animate: "Animate image",
  extend: "Extend clip",
  video_upscale: "Enhance video",
  lipsync: "Talking character",
  motion: "Motion transfer",
  music: "Music",
};
export const ORDER_INTENTS = Object.keys(INTENT_TITLES);
export const FIXED_MODEL_INTENTS = new Set(["removebg", "upscale"]);

function asRoleModel(model: CloudModel, op: string): RoleModel {
  return {
    id: model.id,
    label: model.label,
    kind: model.kind,
    op: isStudioModel(model.id) ? "studio" : op,
    adult: model.adult === true || studioModel(model.id)?.adult === true,
    tier: model.tier,
    weights: model.weights,
  };
}

/** The models an intent may run on, before the account's access is applied. */
export function intentChoices(intent: string): RoleModel[] {
  const { op } = intentKindOp(intent);
  const merge = (first: RoleModel[], more: RoleModel[]) => {
    const taken = new Set(first.map((m) => m.id));
    return [...first, ...more.filter((m) => !taken.has(m.id) && !taken.has(STUDIO_MODELS[m.id]?.sourceModel ?? "\0"))];
  };
  switch (intent) {
    case "image":
      return [...cloudModelsFor("image"), ...studioOnlyImageModels()].map((m) => asRoleModel(m, "generate"));
    case "edit":
      return merge(editCapableModels().filter((m) => !editNeedsMask(m.id)).map((m) => asRoleModel(m, "edit")), roleModels("edit"));
    case "video":
      return videoPickerModels().map((m) => asRoleModel(m, "generate"));
    case "animate":
      return merge(animatePickerModels().map((m) => asRoleModel(m, "animate")), roleModels("animate"));
    case "character":
      return opPickerModels("lora-train").map((m) => asRoleModel(m, "lora-train"));
    case "extend":
    case "video_upscale":
    case "lipsync":
    case "motion":
    case "music":
      return intentModels(intent);
    default:
      return [];
  }
}

export function speechChoices(): RoleModel[] {
  return roleModels("speech");
}

/** Picks a model from the allowed list: the first when none is named. */
export function pickModel(list: RoleModel[], id: string | undefined, title: string, openAllowed: boolean): RoleModel {
  const allowed = list.filter((m) => openAllowed || !m.adult);
  const ids = allowed.map((m) => m.id).join(", ");
  if (!id) {
    if (!allowed[0]) throw new OrderSpecError(`${title} has no model available for this account.`);
    return allowed[0];
  }
  const found = allowed.find((m) => m.id === id);
  if (found) return found;
  if (list.some((m) => m.id === id)) throw new OrderSpecError(`"${id}" is not available for this account. Allowed: ${ids}.`);
  throw new OrderSpecError(`Unknown model "${id}" for ${title}. Allowed: ${ids}.`);
}

const slug = (text: string) =>
  text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");

export function presetsFor(openAllowed: boolean): CreatePreset[] {
  return CREATE_PRESETS.filter((preset) => openAllowed || !preset.adult);
}

export function findPreset(id: string, openAllowed = true): CreatePreset | undefined {
  const wanted = slug(id);
  return presetsFor(openAllowed).find((preset) => preset.id === id || slug(preset.id) === wanted || slug(preset.title) === wanted);
}

const SEED: SchemaProperty = { type: "integer", minimum: 0, maximum: 2147483647, description: "fixed seed; omit for random" };
const text = (description: string): SchemaProperty => ({ type: "string", description });

function studioOptionsSchema(model: string): OptionsSchema {
  const schema = studioSchema(model);
  return Object.fromEntries(studioOptionFields(model).map((field) => [field, schema.properties[field]!]));
}

/** The options an intent run accepts on a model. */
export function createOptionsSchema(intent: string, model: string): OptionsSchema {
  if (isStudioModel(model)) return studioOptionsSchema(model);
  const { op } = intentKindOp(intent);
  const out: OptionsSchema = {};
  if (["image", "video", "animate", "edit"].includes(intent)) {
    if (studioModelHasField(model, "negative_prompt", op)) out.negative_prompt = text("what must not appear");
    out.seed = SEED;
  }
  if (intent === "image") out.aspect = { type: "string", enum: Object.keys(IMAGE_ASPECTS), default: "1:1" };
  if (intent === "video") out.aspect = { type: "string", enum: Object.keys(VIDEO_ASPECTS), default: "16:9" };
  if (intent === "video" || intent === "animate") {
    const lengths = clipLengths(model);
    out.duration = { type: "integer", enum: lengths.length ? lengths : [5], default: lengths[0] ?? 5 };
  }
  if (intent === "music") {
    out.duration = { type: "integer", minimum: 5, maximum: 240, default: 60 };
    if (cloudModelById(model)?.lyrics) out.lyrics = text("the words to sing");
  }
  if (intent === "character") {
    out.mode = { type: "string", enum: ["train", "use"], default: "train" };
    out.trigger_word = text("the word that calls the character");
    out.character = text("the id of a trained character");
    out.aspect = { type: "string", enum: Object.keys(IMAGE_ASPECTS), default: "1:1" };
    out.seed = SEED;
  }
  return out;
}

/** The options a preset step accepts on a model. */
export function stepOptionsSchema(role: string, model: string): OptionsSchema {
  if (isStudioModel(model)) return studioOptionsSchema(model);
  const out: OptionsSchema = {};
  if (role === "animate") {
    out.duration = { type: "integer", enum: clipLengths(model).length ? clipLengths(model) : [5], default: 5 };
    if (studioModelHasField(model, "shot_type", "animate")) out.shot_type = { type: "string", enum: ["single", "multi"], default: "single" };
    if (studioModelHasField(model, "negative_prompt", "animate")) out.negative_prompt = text("what must not appear");
  }
  if (role === "image" && studioModelHasField(model, "negative_prompt", "generate")) out.negative_prompt = text("what must not appear");
  if (role === "speech" && model === "qwen3-tts") out.voice = { type: "string", enum: QWEN_VOICES, default: "Serena" };
  if (role === "speech" && model === "qwen3-tts-design") out.voice_description = text("how the voice sounds");
  return out;
}

/** Numeric texts become numbers for number fields, "true" and "false" booleans. */
export function coerceOptions(values: Record<string, unknown>, schema: OptionsSchema): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(values)) {
    const entry = schema[name];
    let next = value;
    if (entry && typeof value === "string") {
      const numeric = entry.type === "number" || entry.type === "integer" || (entry.enum?.length && typeof entry.enum[0] === "number");
      if (numeric && value.trim() !== "" && Number.isFinite(Number(value))) next = Number(value);
      else if (entry.type === "boolean" && (value === "true" || value === "false")) next = value === "true";
    }
    out[name] = next;
  }
  return out;
}

export function validateClassicOptions(values: Record<string, unknown>, schema: OptionsSchema): void {
  const names = Object.keys(schema);
  for (const [name, value] of Object.entries(values)) {
    const entry = schema[name];
    if (!entry) {
      throw new OrderSpecError(names.length ? `Unsupported option "${name}". Allowed: ${names.join(", ")}.` : "This model takes no options.");
    }
    if (entry.enum) {
      if (!entry.enum.includes(value)) throw new OrderSpecError(`Option "${name}" must be one of: ${entry.enum.join(", ")}.`);
      continue;
    }
    if (entry.type === "integer" || entry.type === "number") {
      if (typeof value !== "number" || !Number.isFinite(value)) throw new OrderSpecError(`Option "${name}" must be a number.`);
      if (entry.type === "integer" && !Number.isInteger(value)) throw new OrderSpecError(`Option "${name}" must be a whole number.`);
      if ((entry.minimum !== undefined && value < entry.minimum) || (entry.maximum !== undefined && value > entry.maximum)) {
        throw new OrderSpecError(`Option "${name}" must be between ${entry.minimum} and ${entry.maximum}.`);
      }
      continue;
    }
    if (entry.type === "string" && typeof value !== "string") throw new OrderSpecError(`Option "${name}" must be a text.`);
    if (entry.type === "boolean" && typeof value !== "boolean") throw new OrderSpecError(`Option "${name}" must be a boolean.`);
  }
}

export interface StepPlanInfo {
  title: string;
  role: Role;
  /** The models the step may use (the role's, narrowed to the step's list). */
  models: RoleModel[];
  model: string;
  /** Input name → job parameter. */
  inputs: Record<string, string>;
}

export function stepPlan(preset: CreatePreset, index: number, model?: string): StepPlanInfo {
  const step = preset.steps[index]!;
  const role = step.role as Role;
  const all = roleModels(role);
  const models = step.models ? all.filter((m) => step.models!.includes(m.id)) : all;
  const chosen = model || (models.some((m) => m.id === step.model) ? step.model : (models[0]?.id ?? step.model));
  const inputs = modelInputs(role, chosen);
  if (role === "extend" && !isStudioModel(chosen)) inputs.source_url = "source_url";
  return { title: step.title, role, models, model: chosen, inputs };
}
