// The Mac image catalogue as entries of the interface's image model list,
// and the helpers the Create view picks models and sizes with. The name map
// (interface name → catalogue id) only grows during a page's life.
import { looksLikeMac } from "../stores/platform";

export const MLX_MODEL_PREFIX = "MLX ";
export const MLX_IMAGE_MODEL_NAME = "MLX SD-Turbo";
export const MAC_SQUARE_SIDE = 1024;
export const MAC_EDIT_SQUARE_SIDE = 1056;

/** The first catalogue entry: the starter model, and the engine's choice when none is named. */
const FIRST_CATALOGUE_ID = "sd-turbo";

/** `mlx_status`: the image engine's state. */
export interface MlxStatus {
  installed?: boolean;
  broken?: boolean;
  appleSilicon?: boolean;
  unsupported?: string | null;
  running?: boolean;
  startError?: string | null;
  modelLoaded?: boolean;
  modelRepo?: string | null;
  idleSeconds?: number | null;
  mfluxInstalled?: boolean;
  [member: string]: unknown;
}

/** One item of `mlx_image_models`, with `sizeBytes` added by `listMlxImageModels`. */
export interface MlxCatalogueModel {
  id: string;
  name: string;
  repo?: string;
  sizeGB?: number | null;
  sizeBytes: number;
  minRamGB?: number;
  steps?: number;
  guidance?: number | null;
  defaultSize?: number;
  unfiltered?: boolean;
  description?: string;
  retired?: boolean;
  installed?: boolean;
  family?: string;
  enhancer?: string;
  editImages?: number;
  userSampling?: boolean | null;
  loras?: boolean;
  upscaler?: boolean;
  [member: string]: unknown;
}

/** An entry of the interface's image model list made for an installed Mac model. */
export interface MacImageModelEntry {
  name: string;
  type: string;
  source: "checkpoint";
  editImages: number;
  packGb?: number;
  ownSampling?: true;
  mlxLoras?: true;
}

/** Any entry of the image model list, as the mode helpers read it. */
export interface ImageModelListEntry {
  name: string;
  editImages?: number | null;
  ownSampling?: boolean;
  mlxLoras?: boolean;
}

const nameToId = new Map<string, string>([[MLX_IMAGE_MODEL_NAME, FIRST_CATALOGUE_ID]]);

/** For tests: the name map of a fresh page. */
export function resetMlxNameMapForTests(): void {
  nameToId.clear();
  nameToId.set(MLX_IMAGE_MODEL_NAME, FIRST_CATALOGUE_ID);
}

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

export function isMlxImageHost(): boolean {
  return looksLikeMac();
}

export function decideMlxImageBackend({
  comfyHasModels,
  isAppleSilicon,
  mlx,
}: {
  comfyHasModels: boolean;
  isAppleSilicon: boolean;
  mlx: MlxStatus | null | undefined;
}): "comfyui" | "unavailable" | "use" | "start" {
  if (comfyHasModels || !isAppleSilicon) return "comfyui";
  if (!mlx || !mlx.installed) return "unavailable";
  return mlx.running ? "use" : "start";
}

export function mlxDisplayName(entry: { name: string }): string {
  return MLX_MODEL_PREFIX + entry.name;
}

export function isMlxImageModel(name: string): boolean {
  return name.startsWith(MLX_MODEL_PREFIX);
}

export function mlxModelIdFor(name: string): string {
  return nameToId.get(name) ?? FIRST_CATALOGUE_ID;
}

export function mlxModelType(entry: { id: string; defaultSize?: number }): string {
  if (entry.id.startsWith("z-image-turbo")) return "zimage";
  if (entry.id.startsWith("qwen-image-2.1")) return "qwenimage";
  return (entry.defaultSize ?? 0) >= 1024 ? "sdxl" : "sd15";
}

export function mlxPickerFamily(name: string): { label: string; type: string } | null {
  const id = nameToId.get(name);
  if (id === undefined) return null;
  if (id === "sd-turbo") return { label: "SD Turbo", type: "sdturbo" };
  if (id.startsWith("flux2")) return { label: "FLUX 2", type: "flux2" };
  if (id.startsWith("z-image")) return { label: "Z-Image", type: "zimage" };
  if (id.startsWith("chroma")) return { label: "Chroma", type: "chroma" };
  if (id === "qwen-image" || id.startsWith("qwen-image-2512")) return { label: "Qwen Image", type: "qwenimage1" };
  return null;
}

export function isEnhancerEntry(entry: { family?: string; enhancer?: unknown }): boolean {
  return entry.family === "enhancer" || Boolean(entry.enhancer);
}

export function installedEnhancerIds(list: MlxCatalogueModel[]): string[] {
  return list.filter((entry) => isEnhancerEntry(entry) && entry.installed).map((entry) => entry.id);
}

export function familyOwnsSampling(family: string | undefined): boolean {
  return family === "mflux" || family === "enhancer";
}

/** Image model list entries for the installed models that render pictures; fills the name map. */
export function buildMlxImageModels(list: MlxCatalogueModel[]): MacImageModelEntry[] {
  const entries: MacImageModelEntry[] = [];
  for (const model of list) {
    if (!model.installed || isEnhancerEntry(model) || model.upscaler) continue;
    const name = mlxDisplayName(model);
    nameToId.set(name, model.id);
    const entry: MacImageModelEntry = { name, type: mlxModelType(model), source: "checkpoint", editImages: model.editImages ?? 0 };
    const size = Number(model.sizeGB ?? 0);
    if (size > 0) entry.packGb = size;
    if (familyOwnsSampling(model.family) && model.userSampling !== true) entry.ownSampling = true;
    if (model.loras) entry.mlxLoras = true;
    entries.push(entry);
  }
  return entries;
}

export function mergeImageModels<T extends { name: string }>(a: T[], b: T[]): T[] {
  const names = new Set(b.map((entry) => entry.name));
  return [...b, ...a.filter((entry) => !names.has(entry.name))];
}

export function mlxUpscalerInstalled(list: MlxCatalogueModel[]): boolean {
  return list.some((entry) => entry.upscaler === true && entry.installed === true);
}

export function modelsForMode<T extends ImageModelListEntry>(list: T[], mode: string): T[] {
  if (mode !== "edit" || !list.some((entry) => present(entry.editImages))) return list;
  return list.filter((entry) => !present(entry.editImages) || (entry.editImages as number) > 0);
}

export function pickModelForMode(list: ImageModelListEntry[], name: string, mode: string): string {
  const filtered = modelsForMode(list, mode);
  if (filtered === list || filtered.some((entry) => entry.name === name)) return name;
  return filtered[0]?.name ?? name;
}

export function anyModelEdits(list: ImageModelListEntry[]): boolean {
  return list.some((entry) => (entry.editImages ?? 0) > 0);
}

export function modelOwnsSampling(list: ImageModelListEntry[], name: string): boolean {
  return list.find((entry) => entry.name === name)?.ownSampling === true;
}

export function modelTakesMlxLoras(list: ImageModelListEntry[], name: string): boolean {
  return list.find((entry) => entry.name === name)?.mlxLoras === true;
}

/** A size of about `resolution`² pixels with the ratio of the given size, each side a multiple of 32. */
export function sizeForResolution(resolution: number, { width, height }: { width: number; height: number }): { width: number; height: number } {
  const ratio = width > 0 && height > 0 ? width / height : 1;
  const w = Math.sqrt(resolution * resolution * ratio);
  const side = (value: number) => Math.max(32, Math.round(value / 32) * 32);
  return { width: side(w), height: side(w / ratio) };
}

export function macEditSide(side: number): number {
  return side === MAC_SQUARE_SIDE ? MAC_EDIT_SQUARE_SIDE : side;
}

export function macEditSize(size: { width: number; height: number }): { width: number; height: number } {
  if (size.width === MAC_SQUARE_SIDE && size.height === MAC_SQUARE_SIDE) {
    return { width: MAC_EDIT_SQUARE_SIDE, height: MAC_EDIT_SQUARE_SIDE };
  }
  return size;
}

export function macEngineUsable(status: MlxStatus | null | undefined): boolean {
  return status?.installed === true || status?.mfluxInstalled === true;
}
