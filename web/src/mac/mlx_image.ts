// The interface's module for the Mac image engines: the command calls, the
// one function that renders a picture from any Mac catalogue model, the
// enlargement and background-removal calls, and the helpers that turn the
// Mac image catalogue into entries of the image model list.
//
// Every Mac command goes through `callMacCommand`, which sends its values in
// one argument named `args`; the music, video, training and LoRA modules use
// the same caller.
import { backendCall, isDesktopShell } from "../bridge/backend";
import type { CommandAnswer, CommandArgs, CommandName } from "../bridge/commands";
import { looksLikeMac } from "../stores/platform";
import { gbToBytes } from "../ui/format";

export const MLX_MODEL_PREFIX = "MLX ";
export const MLX_IMAGE_MODEL_NAME = "MLX SD-Turbo";
export const MAC_UPSCALE_FACTORS = [2, 4] as const;
export const MAC_UPSCALE_TOOL = "SeedVR2 3B";
export const MAC_CUTOUT_TOOL = "macOS Vision";
export const HF_TOKEN_ACCOUNT = "huggingface-token";
export const MAC_SQUARE_SIDE = 1024;
export const MAC_EDIT_SQUARE_SIDE = 1056;

export const MAC_DESKTOP_APP_TEXT =
  "Local image and video generation on a Mac needs the Velto AI desktop app. Open this in the installed app to use it.";
export const CANCELLED_BEFORE_START_TEXT = "The image was cancelled before it started.";
export const ENGINE_INCOMPLETE_TEXT = "The image engine is incomplete. Set it up again in the Model Manager.";
export const ENGINE_NOT_SET_UP_TEXT =
  "The local image engine is not set up on this Mac yet (a one-time setup of the on-device image models is needed before local generation works).";

const FIRST_CATALOGUE_ID = "sd-turbo";
const PROGRESS_POLL_MS = 1000;
const UNREACHABLE = /unreachable|refused|reset|ECONNREFUSED/i;

// ---- the command caller ----------------------------------------------------

/** The values a Mac command reads from its `args` argument. */
export type MacValues<K extends CommandName> = CommandArgs<K> extends { args?: infer V } ? V : never;

type UntypedCall = (name: CommandName, args: unknown) => Promise<unknown>;

/** Calls a Mac command with {args: values}; outside the desktop app it throws the desktop-app text. */
export async function callMacCommand<K extends CommandName>(name: K, values?: MacValues<K>): Promise<CommandAnswer<K>> {
  if (!isDesktopShell()) throw new Error(MAC_DESKTOP_APP_TEXT);
  return (await (backendCall as UntypedCall)(name, { args: values ?? {} })) as CommandAnswer<K>;
}

// ---- records ---------------------------------------------------------------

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

export interface MlxLoraChoice {
  name: string;
  strength: number;
  [member: string]: unknown;
}

/** A picture request of the Create view (null and undefined both mean "not given"). */
export interface MlxImageRequest {
  prompt: string;
  model?: string | null;
  steps?: number | null;
  width?: number | null;
  height?: number | null;
  guidance?: number | null;
  resolution?: number | null;
  seed?: number | null;
  negativePrompt?: string | null;
  images?: string[] | null;
  mask?: string | null;
  run?: string | null;
  strength?: number | null;
  loras?: MlxLoraChoice[] | null;
}

/** What a picture call answers. */
export interface MacPicture {
  dataUrl: string;
  width: number;
  height: number;
  localPath?: string;
  steps?: number;
  guidance?: number;
}

export interface RunProgressOptions {
  onStep?: (step: number, steps: number) => void;
  signal?: AbortSignal;
}

// ---- module state (per page) -----------------------------------------------

const nameToId = new Map<string, string>();
let mfluxSampling: Map<string, { userSampling: boolean }> | null = null;
let catalogueIds = new Set<string>();
let runCounter = 0;

function resetModuleState(): void {
  nameToId.clear();
  nameToId.set(MLX_IMAGE_MODEL_NAME, FIRST_CATALOGUE_ID);
  mfluxSampling = null;
  catalogueIds = new Set();
  runCounter = 0;
}
resetModuleState();

/** For tests: back to the state of a fresh page. */
export function resetMlxImageModuleForTests(): void {
  resetModuleState();
}

// ---- command calls ---------------------------------------------------------

export function mlxStatus(): Promise<MlxStatus> {
  return callMacCommand("mlx_status") as Promise<MlxStatus>;
}

export function mlxStart(): Promise<unknown> {
  return callMacCommand("mlx_start");
}

export function mlxUnload(): Promise<unknown> {
  return callMacCommand("mlx_unload");
}

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

function filled(value: string | null | undefined): value is string {
  return typeof value === "string" && value !== "";
}

/** The `GenerateArgs` of a request: only what was given, by the engine's omission rules. */
export function generateArgsFor(request: MlxImageRequest): Record<string, unknown> {
  const args: Record<string, unknown> = { prompt: request.prompt };
  if (filled(request.model)) args.model = request.model;
  for (const key of ["steps", "width", "height", "guidance", "resolution"] as const) {
    if (present(request[key])) args[key] = request[key];
  }
  if (present(request.seed) && request.seed !== -1) args.seed = request.seed;
  if (filled(request.negativePrompt)) args.negative_prompt = request.negativePrompt;
  if (request.images && request.images.length > 0) args.images = [...request.images];
  if (filled(request.mask)) args.mask = request.mask;
  if (filled(request.run)) args.run = request.run;
  if (present(request.strength) && (request.strength as number) < 1) args.strength = request.strength;
  if (request.loras && request.loras.length > 0) {
    args.loras = request.loras.map((lora) => ({ name: lora.name, strength: lora.strength }));
  }
  return args;
}

export function mlxGenerate(request: MlxImageRequest): Promise<Record<string, unknown>> {
  return callMacCommand("mlx_generate", generateArgsFor(request));
}

export function mlxGenerateProgress(): Promise<{ running: boolean; step: number; steps: number }> {
  return callMacCommand("mlx_generate_progress");
}

/** Without a run id the backend stops every image run. */
export function cancelMlxGenerate(run?: string | null): Promise<{ ok: boolean; stopped: boolean }> {
  return callMacCommand("mlx_generate_cancel", filled(run) ? { run } : undefined);
}

/** The catalogue with `sizeBytes` on every entry; refreshes the sampling map. */
export async function listMlxImageModels(): Promise<MlxCatalogueModel[]> {
  const answer = await callMacCommand("mlx_image_models");
  const list = (Array.isArray(answer) ? answer : []) as MlxCatalogueModel[];
  const models = list.map((entry) => ({ ...entry, sizeBytes: gbToBytes(Number(entry.sizeGB ?? 0)) }));
  const sampling = new Map<string, { userSampling: boolean }>();
  for (const model of models) {
    if (model.family === "mflux") sampling.set(model.id, { userSampling: model.userSampling === true });
  }
  mfluxSampling = sampling;
  catalogueIds = new Set(models.map((model) => model.id));
  return models;
}

export function installMlxImageModel(id: string): Promise<{ ok: boolean; status: string; id?: string }> {
  return callMacCommand("mlx_image_install_model", { id });
}

export function getMlxImageInstallStatus(): Promise<CommandAnswer<"mlx_image_install_status">> {
  return callMacCommand("mlx_image_install_status");
}

export function cancelMlxImageInstall(): Promise<{ ok: boolean; cancelled: boolean }> {
  return callMacCommand("mlx_image_cancel_install");
}

export function deleteMlxImageModel(id: string): Promise<{ ok: boolean; id: string; freedCacheBytes?: number }> {
  return callMacCommand("mlx_image_delete_model", { id });
}

export function installMlxImageEngine(): Promise<{ ok: boolean; status: string }> {
  return callMacCommand("install_mlx_diffusion");
}

export function getMlxImageEngineStatus(): Promise<CommandAnswer<"install_mlx_diffusion_status">> {
  return callMacCommand("install_mlx_diffusion_status");
}

export function applyHfToken(token: string | null): Promise<{ ok: boolean; present: boolean }> {
  return callMacCommand("set_hf_token", { token });
}

export async function hfTokenPresent(): Promise<boolean> {
  const answer = await callMacCommand("hf_token_present");
  return answer?.present === true;
}

function pictureOf(answer: Record<string, unknown>, withGuidance: boolean): MacPicture {
  const picture: MacPicture = {
    dataUrl: "data:image/png;base64," + String(answer.image_base64 ?? ""),
    width: Number(answer.width ?? 0),
    height: Number(answer.height ?? 0),
  };
  if (typeof answer.output === "string") picture.localPath = answer.output;
  if (typeof answer.steps === "number") picture.steps = answer.steps;
  if (withGuidance && typeof answer.guidance === "number") picture.guidance = answer.guidance;
  return picture;
}

/** Removes the background of a staged picture with the Mac's own vision facility. */
export async function cutOutOnMac(image: string): Promise<MacPicture> {
  const { dataUrl, width, height, localPath } = pictureOf(await callMacCommand("mlx_cutout", { image }), false);
  return { dataUrl, width, height, localPath };
}

/** Enlarges a staged picture two or four times, with progress and cancel by run id. */
export async function upscaleOnMac(
  image: string,
  { scale, seed }: { scale?: number | null; seed?: number | null } = {},
  options: RunProgressOptions = {},
): Promise<MacPicture> {
  const run = newRunId();
  const values: MacValues<"mlx_upscale"> = { image, scale, run };
  if (present(seed) && seed !== -1) values.seed = seed;
  const answer = await withRunProgress(run, () => callMacCommand("mlx_upscale", values), options);
  return pictureOf(answer, false);
}

// ---- runs --------------------------------------------------------------------

export function newRunId(): string {
  runCounter += 1;
  return `run-${Date.now().toString(36)}-${runCounter}`;
}

/** Runs one command while following its steps every second; an abort cancels the run by its id. */
export async function withRunProgress<T>(run: string, call: () => Promise<T>, { onStep, signal }: RunProgressOptions = {}): Promise<T> {
  if (signal?.aborted) throw new Error(CANCELLED_BEFORE_START_TEXT);
  const cancel = () => {
    cancelMlxGenerate(run).catch(() => undefined);
  };
  signal?.addEventListener("abort", cancel);
  const timer = setInterval(() => {
    if (signal?.aborted) {
      cancel();
      return;
    }
    if (!onStep) return;
    mlxGenerateProgress()
      .then((progress) => {
        if (progress?.running && progress.steps > 0) onStep(progress.step, progress.steps);
      })
      .catch(() => undefined);
  }, PROGRESS_POLL_MS);
  try {
    return await call();
  } finally {
    clearInterval(timer);
    signal?.removeEventListener("abort", cancel);
  }
}

function pause(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Waits until the image server answers; gives up silently at the limit, throws a start error it reports. */
export async function waitForMlxRunning(timeout = 30_000, interval = 500): Promise<void> {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const status = await mlxStatus().catch(() => null);
    if (status?.running === true) return;
    if (typeof status?.startError === "string" && status.startError) throw new Error(status.startError);
    await pause(interval);
  }
}

async function samplingOf(id: string | null | undefined): Promise<{ userSampling: boolean } | undefined> {
  if (!filled(id)) return undefined;
  if (!mfluxSampling || !catalogueIds.has(id)) {
    await listMlxImageModels().catch(() => undefined);
  }
  return mfluxSampling?.get(id);
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Renders one picture on the Mac with any catalogue model: mflux models in one run, the others through the image server. */
export async function generateMlxImageDataUrl(request: MlxImageRequest, options: RunProgressOptions = {}): Promise<MacPicture> {
  const status = await mlxStatus();
  if (typeof status?.unsupported === "string" && status.unsupported) throw new Error(status.unsupported);

  const sampling = await samplingOf(request.model);
  if (sampling) {
    const mflux: MlxImageRequest = { ...request, run: newRunId() };
    if (!sampling.userSampling) {
      delete mflux.steps;
      delete mflux.guidance;
    }
    return pictureOf(await withRunProgress(mflux.run!, () => mlxGenerate(mflux), options), true);
  }

  const serverRequest: MlxImageRequest = { ...request, run: newRunId() };
  for (const key of ["guidance", "resolution", "mask", "strength", "loras"] as const) delete serverRequest[key];
  if (status?.broken) throw new Error(ENGINE_INCOMPLETE_TEXT);
  if (!status?.installed) throw new Error(ENGINE_NOT_SET_UP_TEXT);
  if (!status.running) {
    await mlxStart();
    await waitForMlxRunning();
  }
  const send = () => withRunProgress(serverRequest.run!, () => mlxGenerate(serverRequest), options);
  try {
    return pictureOf(await send(), true);
  } catch (error) {
    if (options.signal?.aborted || !UNREACHABLE.test(errorText(error))) throw error;
    await waitForMlxRunning();
    return pictureOf(await send(), true);
  }
}

// ---- the catalogue in the image model list -----------------------------------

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
