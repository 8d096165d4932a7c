// The interface's module for the Mac image engines: the command calls, the
// one function that renders a picture from any Mac catalogue model, and the
// enlargement and background-removal calls. The command caller and the
// catalogue helpers of the image model list live beside it and are part of
// this module's exports.
import type { CommandAnswer } from "../bridge/commands";
import { gbToBytes } from "../ui/format";
import { callMacCommand, type MacValues } from "./mac_command";
import { resetMlxNameMapForTests, type MlxCatalogueModel, type MlxStatus } from "./mlx_image_list";

export * from "./mac_command";
export * from "./mlx_image_list";

export const MAC_UPSCALE_FACTORS = [2, 4] as const;
export const MAC_UPSCALE_TOOL = "SeedVR2 3B";
export const MAC_CUTOUT_TOOL = "macOS Vision";
export const HF_TOKEN_ACCOUNT = "huggingface-token";

export const CANCELLED_BEFORE_START_TEXT = "The image was cancelled before it started.";
export const ENGINE_INCOMPLETE_TEXT = "The image engine is incomplete. Set it up again in the Model Manager.";
export const ENGINE_NOT_SET_UP_TEXT =
  "The local image engine is not set up on this Mac yet (a one-time setup of the on-device image models is needed before local generation works).";

const PROGRESS_POLL_MS = 1000;
const UNREACHABLE = /unreachable|refused|reset|ECONNREFUSED/i;

// ---- records ---------------------------------------------------------------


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

let mfluxSampling: Map<string, { userSampling: boolean }> | null = null;
let catalogueIds = new Set<string>();
let runCounter = 0;

/** For tests: back to the state of a fresh page. */
export function resetMlxImageModuleForTests(): void {
  resetMlxNameMapForTests();
  mfluxSampling = null;
  catalogueIds = new Set();
  runCounter = 0;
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
