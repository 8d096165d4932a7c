// Which catalogue models serve which purpose: pickers, default models, edit
// and video lists, and the model an operation actually runs on.
import type { JobKind } from "../jobs";
import { catalogModels, useCloudCatalogStore } from "./store";
import { DEFAULT_CLOUD_MODELS } from "./default_models";
import { requiredInputPaths, studioModel } from "./studio";
import { STUDIO_MODELS } from "./studio_models";
import type { CloudModel } from "./types";

export const DEFAULT_MODEL_IDS = {
  image: "z-image-turbo",
  edit: "qwen-image-2.1-edit",
  video: "minimax-h3-t2v",
  animate: "minimax-h3",
} as const;
export const STANDARD_CLIP = { short: 5, long: 8 } as const;
export const STUDIO_EDIT_MODELS = ["minimax-h3-edit", "qwen-image-3-edit", "seedream-5-edit", "qwen-image-2.1-edit"] as const;
export const CHARACTER_MODEL_FAMILY: Readonly<Record<string, string>> = {
  "flux-schnell-lora": "flux",
  "flux-dev-lora-ultra-fast": "flux",
  "z-image-turbo-lora": "z-image",
  "z-image-base-lora": "z-image",
  "qwen-image-lora": "qwen-image",
  "ltx-2": "ltx-2",
  "ltx-2.3": "ltx-2",
};

const isPlain = (model: CloudModel) => !model.ops || model.ops.length === 0;

export function cloudModelById(id: string): CloudModel | undefined {
  return catalogModels().find((model) => model.id === id);
}

export function cloudModelsFor(kind: JobKind): CloudModel[] {
  return catalogModels().filter((model) => model.kind === kind && isPlain(model));
}

export function cloudModelSupportsOp(model: CloudModel | undefined, op: string): boolean {
  return !!model?.ops?.includes(op);
}

export function modelsForOp(kind: JobKind, op: string): CloudModel[] {
  return catalogModels().filter((model) => model.kind === kind && cloudModelSupportsOp(model, op));
}

export function opPickerModels(op: string): CloudModel[] {
  return catalogModels().filter((model) => cloudModelSupportsOp(model, op) && (op !== "lora-train" || model.kind === "image"));
}

export function resolveOpPick(op: string, id: string): string {
  const models = opPickerModels(op);
  return models.some((model) => model.id === id) ? id : (models[0]?.id ?? "");
}

export function loraGenModels(): CloudModel[] {
  return catalogModels().filter((model) => model.lora === true);
}

export function characterGenerationModels(family: string): CloudModel[] {
  return catalogModels().filter((model) => CHARACTER_MODEL_FAMILY[model.id] === family);
}

export function resolveCharacterModel(family: string, id: string): string | undefined {
  const models = characterGenerationModels(family);
  return models.some((model) => model.id === id) ? id : models[0]?.id;
}

export function classicDefaultModel(kind: JobKind): string | undefined {
  const models = catalogModels().filter((model) => model.kind === kind);
  return (models.find(isPlain) ?? models[0])?.id;
}

export function defaultCloudModel(kind: JobKind): string | undefined {
  const preferred = kind === "image" ? DEFAULT_MODEL_IDS.image : kind === "video" ? DEFAULT_MODEL_IDS.video : undefined;
  if (preferred && cloudModelById(preferred)) return preferred;
  return classicDefaultModel(kind);
}

export function isEditModel(model: CloudModel | undefined): boolean {
  return !!model && (model.edit === true || cloudModelSupportsOp(model, "edit"));
}

/** The catalogue's entries for these ids, in this order, that the cloud prices as studio runs. */
export function studioEntries(ids: readonly string[]): CloudModel[] {
  const models = catalogModels();
  return ids
    .map((id) => models.find((model) => model.id === id))
    .filter((model): model is CloudModel => !!model && model.quote_required === true && !!studioModel(model.id));
}

const studioIds = (test: (id: string) => boolean) => Object.keys(STUDIO_MODELS).filter(test);
const inputParams = (id: string) => Object.values(STUDIO_MODELS[id]!.inputs);

export function studioTextToImageIds(): string[] {
  return studioIds((id) => STUDIO_MODELS[id]!.kind === "image" && inputParams(id).length === 0 && !STUDIO_MODELS[id]!.sourceModel);
}
export function studioTextToVideoIds(): string[] {
  return studioIds((id) => STUDIO_MODELS[id]!.kind === "video" && inputParams(id).length === 0);
}
export function studioImageToVideoIds(): string[] {
  return studioIds((id) => STUDIO_MODELS[id]!.kind === "video" && requiredInputPaths(id).join(",") === "source_path");
}
export function studioReferenceToVideoIds(): string[] {
  return studioIds((id) => STUDIO_MODELS[id]!.kind === "video" && inputParams(id).includes("image_paths") && requiredInputPaths(id).length === 0);
}

export function editCapableModels(): CloudModel[] {
  const classic = catalogModels().filter((model) => model.kind === "image" && isEditModel(model));
  return [...classic, ...studioEntries(STUDIO_EDIT_MODELS)];
}

export function isEditCapable(id: string): boolean {
  return editCapableModels().some((model) => model.id === id);
}

export function editNeedsMask(id: string): boolean {
  if (studioModel(id)) return false;
  const model = cloudModelById(id) ?? DEFAULT_CLOUD_MODELS.find((entry) => entry.id === id);
  return model?.maskless !== true;
}

export function defaultEditModel(): string | undefined {
  const models = editCapableModels();
  return models.some((model) => model.id === DEFAULT_MODEL_IDS.edit) ? DEFAULT_MODEL_IDS.edit : models[0]?.id;
}

export function t2vModels(): CloudModel[] {
  return cloudModelsFor("video").filter((model) => model.t2v !== false);
}
export function i2vModels(): CloudModel[] {
  return cloudModelsFor("video").filter((model) => model.i2v !== false);
}
export function videoPickerModels(): CloudModel[] {
  return [...t2vModels(), ...studioEntries(studioTextToVideoIds())];
}
export function animatePickerModels(): CloudModel[] {
  return [...i2vModels(), ...studioEntries(studioImageToVideoIds()), ...studioEntries(studioReferenceToVideoIds())];
}

export function runsTextToImage(id: string): boolean {
  const model = cloudModelById(id);
  if (model?.kind === "image" && (model.lora === true || isPlain(model))) return true;
  return studioTextToImageIds().includes(id);
}

export function studioOnlyImageModels(): CloudModel[] {
  return studioEntries(studioTextToImageIds());
}

const SPECIAL_OPS = new Set(["lipsync", "extend", "motion", "music", "tts", "lora-train"]);

export function utilityOpModel(kind: JobKind, op: string, id: string): string {
  if (kind === "image" && ["removebg", "eraser", "upscale"].includes(op) && studioModel(id)) {
    return defaultCloudModel("image") ?? id;
  }
  return id;
}

export function modelForOp(kind: JobKind, op: string, id: string): string {
  if (op === "edit") return isEditCapable(id) ? id : (defaultEditModel() ?? id);
  if (kind === "video" && (op === "generate" || op === "animate")) {
    const list = op === "animate" ? animatePickerModels() : videoPickerModels();
    if (list.some((model) => model.id === id)) return id;
    const preferred = op === "animate" ? DEFAULT_MODEL_IDS.animate : DEFAULT_MODEL_IDS.video;
    if (list.some((model) => model.id === preferred)) return preferred;
    return list[0]?.id ?? id;
  }
  if (kind === "image" && op === "generate" && !runsTextToImage(id)) return defaultCloudModel("image") ?? id;
  if (SPECIAL_OPS.has(op)) {
    const list = modelsForOp(kind, op);
    return list.some((model) => model.id === id) ? id : (list[0]?.id ?? id);
  }
  return utilityOpModel(kind, op, id);
}

export function cloudMediaLive(): boolean {
  return useCloudCatalogStore.getState().mediaLive !== false;
}
