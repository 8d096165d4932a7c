// Reading ComfyUI's node catalogue ("object_info"), model folder lists and
// machine status over HTTP. Strict reads (checkpoints, diffusion models)
// raise; every other read answers an empty list or nothing and logs.
import { logger } from "../bridge/logger";
import { comfyFetch, isComfyNotRunning } from "./reachability";

export const COMFY_TIMEOUTS = {
  nodeInfo: 15_000,
  prompt: 30_000,
  history: 15_000,
  edit: 10_000,
  free: 20_000,
  allNodes: 30_000,
} as const;

/** Folder → the loader node and field whose choice list names its files. */
export const COMFY_MODEL_FOLDERS: Record<string, { node: string; field: string }[]> = {
  checkpoints: [{ node: "CheckpointLoaderSimple", field: "ckpt_name" }],
  diffusion_models: [
    { node: "UNETLoader", field: "unet_name" },
    { node: "UnetLoaderGGUF", field: "unet_name" },
  ],
  vae: [{ node: "VAELoader", field: "vae_name" }],
  text_encoders: [{ node: "CLIPLoader", field: "clip_name" }],
  clip_vision: [{ node: "CLIPVisionLoader", field: "clip_name" }],
  audio_encoders: [{ node: "AudioEncoderLoader", field: "audio_encoder_name" }],
  loras: [{ node: "LoraLoader", field: "lora_name" }],
  controlnet: [{ node: "ControlNetLoader", field: "control_net_name" }],
  upscale_models: [{ node: "UpscaleModelLoader", field: "model_name" }],
  latent_upscale_models: [{ node: "LatentUpscaleModelLoader", field: "model_name" }],
  style_models: [{ node: "StyleModelLoader", field: "style_model_name" }],
  animatediff_models: [{ node: "ADE_LoadAnimateDiffModel", field: "model_name" }],
};
export const ENUM_SUBFOLDERS = new Set(Object.keys(COMFY_MODEL_FOLDERS));

const FALLBACK_SAMPLERS = ["euler", "euler_ancestral", "dpmpp_2m", "dpmpp_2m_sde", "dpmpp_sde", "uni_pc", "ddim"];
const FALLBACK_SCHEDULERS = ["normal", "karras", "simple", "exponential", "sgm_uniform"];

type NodeInfo = { input?: { required?: Record<string, unknown>; optional?: Record<string, unknown> } } & Record<string, unknown>;

function describeShape(spec: unknown): string {
  if (spec === null) return "null";
  if (Array.isArray(spec)) return `array[${spec.map((item) => (Array.isArray(item) ? "array" : typeof item)).join(",")}]`;
  return typeof spec;
}

function texts(values: unknown): string[] {
  return Array.isArray(values) ? values.filter((value): value is string => typeof value === "string") : [];
}

function optionsOf(value: unknown): unknown[] | null {
  if (value && typeof value === "object" && !Array.isArray(value) && Array.isArray((value as { options?: unknown }).options)) {
    return (value as { options: unknown[] }).options;
  }
  return null;
}

/** Reads a field's choice list from its object_info spec; unreadable shapes give []. */
export function choiceListFromSpec(spec: unknown, node: string, field: string): string[] {
  if (Array.isArray(spec)) {
    if (Array.isArray(spec[0])) return texts(spec[0]);
    if (spec[0] === "COMBO") return texts(optionsOf(spec[1]) ?? []);
  }
  if (spec === "COMBO") return [];
  const options = optionsOf(spec);
  if (options) return texts(options);
  logger.warn("comfyui.combo_unreadable", { node, field, shape: describeShape(spec) });
  return [];
}

/** The choice list of a field in a node's object_info entry (required inputs first). */
export function choiceListOf(info: unknown, node: string, field: string): string[] {
  const input = (info as NodeInfo | undefined)?.input;
  const spec = input?.required?.[field] ?? input?.optional?.[field];
  if (spec === undefined) return [];
  return choiceListFromSpec(spec, node, field);
}

async function readJson(path: string, timeoutMs: number, options: { method?: string; body?: unknown } = {}): Promise<{ status: number; ok: boolean; value: unknown }> {
  const response = await comfyFetch(path, {
    method: options.method,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
    headers: options.body === undefined ? undefined : { "Content-Type": "application/json" },
    timeoutMs,
  });
  let value: unknown = null;
  if (response.ok) {
    try {
      value = await response.json();
    } catch {
      value = null;
    }
  }
  return { status: response.status, ok: response.ok, value };
}

export { readJson as comfyReadJson };

async function nodeInfoStrict(node: string): Promise<unknown> {
  const answer = await readJson(`/object_info/${encodeURIComponent(node)}`, COMFY_TIMEOUTS.nodeInfo);
  if (!answer.ok) throw new Error(`ComfyUI /object_info/${node} failed (HTTP ${answer.status})`);
  return (answer.value as Record<string, unknown> | null)?.[node];
}

async function nodeInfo(node: string): Promise<unknown> {
  try {
    return await nodeInfoStrict(node);
  } catch (error) {
    if (!isComfyNotRunning(error)) logger.warn("comfyui.node_info_failed", { node, error: String((error as Error)?.message ?? error) });
    return undefined;
  }
}

export async function hasNode(node: string): Promise<boolean> {
  return (await nodeInfo(node)) !== undefined;
}

/** A field's choice list from a single-node read; [] on any failure. */
export async function getNodeChoices(node: string, field: string): Promise<string[]> {
  return choiceListOf(await nodeInfo(node), node, field);
}

export async function getCheckpoints(): Promise<string[]> {
  return choiceListOf(await nodeInfoStrict("CheckpointLoaderSimple"), "CheckpointLoaderSimple", "ckpt_name");
}
export async function getDiffusionModels(): Promise<string[]> {
  return choiceListOf(await nodeInfoStrict("UNETLoader"), "UNETLoader", "unet_name");
}
export const getGgufUnetModels = () => getNodeChoices("UnetLoaderGGUF", "unet_name");
export const getVAEModels = () => getNodeChoices("VAELoader", "vae_name");
export const getCLIPModels = () => getNodeChoices("CLIPLoader", "clip_name");
export const getLoraModels = () => getNodeChoices("LoraLoader", "lora_name");
export const listedLoras = getLoraModels;
export const getCLIPVisionModels = () => getNodeChoices("CLIPVisionLoader", "clip_name");
export const getAudioEncoderModels = () => getNodeChoices("AudioEncoderLoader", "audio_encoder_name");
export const getControlNetModels = () => getNodeChoices("ControlNetLoader", "control_net_name");
export const getUpscaleModels = () => getNodeChoices("UpscaleModelLoader", "model_name");
export const getStyleModels = () => getNodeChoices("StyleModelLoader", "style_model_name");
export const getAnimateDiffModels = () => getNodeChoices("ADE_LoadAnimateDiffModel", "model_name");

export async function getSamplers(): Promise<string[]> {
  const list = await getNodeChoices("KSampler", "sampler_name");
  return list.length ? list : [...FALLBACK_SAMPLERS];
}
export async function getSchedulers(): Promise<string[]> {
  const list = await getNodeChoices("KSampler", "scheduler");
  return list.length ? list : [...FALLBACK_SCHEDULERS];
}

export async function getEmbeddingNames(): Promise<string[]> {
  try {
    const answer = await readJson("/embeddings", COMFY_TIMEOUTS.nodeInfo);
    return answer.ok ? texts(answer.value) : [];
  } catch (error) {
    if (!isComfyNotRunning(error)) logger.warn("comfyui.embeddings_failed", { error: String(error) });
    return [];
  }
}

/** Folder → file names; folders whose read failed are left out. */
export async function readComfyFolderLists(): Promise<Record<string, string[]>> {
  const folders = Object.entries(COMFY_MODEL_FOLDERS);
  const lists = await Promise.all(
    folders.map(async ([, readers]) => {
      const results = await Promise.all(readers.map(({ node, field }) => nodeInfo(node).then((info) => ({ info, node, field }))));
      const read = results.filter((result) => result.info !== undefined);
      if (!read.length) return null;
      return [...new Set(read.flatMap(({ info, node, field }) => choiceListOf(info, node, field)))];
    }),
  );
  const out: Record<string, string[]> = {};
  folders.forEach(([folder], index) => {
    if (lists[index]) out[folder] = lists[index]!;
  });
  return out;
}

// ---- status ------------------------------------------------------------------

export async function checkComfyConnection(): Promise<boolean> {
  try {
    return (await readJson("/system_stats", COMFY_TIMEOUTS.nodeInfo)).ok;
  } catch {
    return false;
  }
}

interface Device {
  name?: unknown;
  type?: unknown;
  vram_total?: unknown;
}

function isCpuDevice(device: Device): boolean {
  const type = String(device.type ?? "").toLowerCase();
  const name = String(device.name ?? "").toLowerCase();
  return type === "cpu" || name === "cpu" || name.startsWith("cpu:") || name.startsWith("cpu ");
}

/** The largest `vram_total` among the devices, CPU devices skipped unless memory is unified. */
export function pickDeviceVramBytes(devices: unknown, options: { unifiedMemory?: boolean } = {}): number | null {
  if (!Array.isArray(devices)) return null;
  let best: number | null = null;
  for (const device of devices as Device[]) {
    if (!device || typeof device !== "object") continue;
    if (!options.unifiedMemory && isCpuDevice(device)) continue;
    const bytes = Number(device.vram_total);
    if (Number.isFinite(bytes) && bytes > 0 && (best === null || bytes > best)) best = bytes;
  }
  return best;
}

let vramCache: { value: number | null } | null = null;

/** Graphics memory in whole GB, cached for the page; nothing when unknown. */
export async function getSystemVRAM(): Promise<number | null> {
  if (vramCache) return vramCache.value;
  try {
    const answer = await readJson("/system_stats", COMFY_TIMEOUTS.nodeInfo);
    if (!answer.ok) return null;
    const bytes = pickDeviceVramBytes((answer.value as { devices?: unknown } | null)?.devices);
    vramCache = { value: bytes === null ? null : Math.round(bytes / 2 ** 30) };
    return vramCache.value;
  } catch {
    return null;
  }
}

export async function getComfyVersion(): Promise<string | null> {
  try {
    const answer = await readJson("/system_stats", COMFY_TIMEOUTS.nodeInfo);
    const version = (answer.value as { system?: { comfyui_version?: unknown } } | null)?.system?.comfyui_version;
    return typeof version === "string" && version ? version : null;
  } catch {
    return null;
  }
}

/** Asks ComfyUI to re-read its model folders; waits 1 s, then 2 s between tries. */
export async function refreshComfyModels(tries = 3, sleep: (ms: number) => Promise<void> = defaultSleep): Promise<boolean> {
  for (let attempt = 0; attempt < tries; attempt++) {
    if (attempt > 0) await sleep(attempt * 1_000);
    try {
      if ((await readJson("/api/refresh", COMFY_TIMEOUTS.edit, { method: "POST" })).ok) return true;
    } catch {
      // try again
    }
  }
  logger.warn("comfyui.refresh_failed", { tries });
  return false;
}

function defaultSleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// ---- whole node catalogue ----------------------------------------------------

const NODE_CACHE_MS = 300_000;
let nodeCache: { at: number; value: Record<string, unknown> } | null = null;

export async function getAllNodeInfo(force = false): Promise<Record<string, unknown>> {
  if (!force && nodeCache && Date.now() - nodeCache.at < NODE_CACHE_MS) return nodeCache.value;
  const answer = await readJson("/object_info", COMFY_TIMEOUTS.allNodes);
  if (!answer.ok) throw new Error(`Failed to fetch node info: ${answer.status}`);
  const value = (answer.value && typeof answer.value === "object" ? answer.value : {}) as Record<string, unknown>;
  nodeCache = { at: Date.now(), value };
  console.log(`[comfyui-nodes] Loaded ${Object.keys(value).length} node types`);
  return value;
}

export function clearNodeCache(): void {
  nodeCache = null;
}

/** For tests: forget every page-level cache. */
export function resetComfyCachesForTests(): void {
  nodeCache = null;
  vramCache = null;
}

const NODE_CATEGORIES: Record<string, string[]> = {
  loaders: [
    "CheckpointLoaderSimple", "UNETLoader", "UnetLoaderGGUF", "VAELoader", "CLIPLoader", "DualCLIPLoader",
    "TripleCLIPLoader", "ImageOnlyCheckpointLoader", "CLIPVisionLoader", "LoadImage", "LoraLoader",
    "LoraLoaderModelOnly", "ControlNetLoader", "UpscaleModelLoader", "StyleModelLoader", "AudioEncoderLoader",
    "ADE_LoadAnimateDiffModel",
  ],
  samplers: [
    "KSampler", "KSamplerAdvanced", "SamplerCustom", "SamplerCustomAdvanced", "LTXVDualCFGGuider",
    "CogVideoSampler", "FramePackSampler", "PyramidFlowSampler", "AllegroSampler",
  ],
  latentInit: [
    "EmptyLatentImage", "EmptySD3LatentImage", "EmptyFlux2LatentImage", "EmptyHunyuanLatentVideo", "EmptyMochiLatentVideo",
    "EmptyLTXVLatentVideo", "EmptyCosmosLatentVideo", "EmptyLatentAudio", "Wan22ImageToVideoLatent",
    "MiniMaxH3ImageToVideo",
  ],
  textEncoders: [
    "ConditioningZeroOut", "CLIPTextEncode", "TextEncodeQwenImage21", "CLIPTextEncodeSDXL", "CLIPTextEncodeFlux",
    "TextEncodeHunyuanVideo_ImageToVideo",
  ],
  decoders: ["VAEDecode", "VAEDecodeTiled", "VAEDecodeHunyuan3D", "VAEDecodeAudio"],
  savers: ["SaveImage", "PreviewImage", "SaveAudio"],
  videoSavers: ["SaveAnimatedWEBP", "SaveAnimatedPNG", "SaveVideo", "SaveWEBM", "VHS_VideoCombine"],
  motion: [
    "ADE_LoadAnimateDiffModel", "ADE_ApplyAnimateDiffModelSimple", "ADE_AnimateDiffLoaderWithContext",
    "ADE_ApplyAnimateDiffModel", "ADE_UseEvolvedSampling", "SVD_img2vid_Conditioning", "VideoLinearCFGGuidance",
  ],
};

export type NodeCategories = Record<keyof typeof NODE_CATEGORIES, string[]>;

/** Sorts the known node classes present in the catalogue into their roles. */
export function categorizeNodes(nodes: Record<string, unknown>): NodeCategories {
  const out = {} as NodeCategories;
  for (const [category, names] of Object.entries(NODE_CATEGORIES)) {
    out[category as keyof NodeCategories] = names.filter((name) => name in nodes);
  }
  return out;
}

/** Folder → file names, read from the cached whole catalogue. */
export async function detectAvailableModels(): Promise<Record<string, string[]>> {
  const nodes = await getAllNodeInfo();
  const out: Record<string, string[]> = {};
  for (const [folder, readers] of Object.entries(COMFY_MODEL_FOLDERS)) {
    out[folder] = [...new Set(readers.flatMap(({ node, field }) => choiceListOf(nodes[node], node, field)))];
  }
  return out;
}

async function catalogueChoices(field: string, fallback: string): Promise<string[]> {
  try {
    const list = choiceListOf((await getAllNodeInfo()).KSampler, "KSampler", field);
    return list.length ? list : [fallback];
  } catch {
    return [fallback];
  }
}
export const getSamplerOptions = () => catalogueChoices("sampler_name", "euler");
export const getSchedulerOptions = () => catalogueChoices("scheduler", "normal");
