// The fixed ComfyUI graphs for the classic model families: SD 1.5 / SDXL
// checkpoints, FLUX and FLUX 2, Wan 2.1 video and AnimateDiff. Everything
// else goes through the Create view's general graph builder. Parameters are
// checked before anything reaches ComfyUI; node presence comes from
// ComfyUI's node catalogue and companion files from the model finders.
import {
  classifyModel,
  findAnimateDiffMotionModel,
  findMatchingCLIP,
  findMatchingVAE,
  readNodeCatalogue,
  type NodeCatalogue,
} from "../comfy/models";
import { comfyFilenamePrefix, normalizeSeed, vaeDecodeNode } from "../comfy/graph_rules";

export interface GenerationParams {
  prompt: string;
  negativePrompt?: string;
  model: string;
  width: number;
  height: number;
  steps: number;
  cfgScale: number;
  sampler: string;
  scheduler: string;
  seed?: number;
  batchSize?: number;
}

export interface VideoParams extends GenerationParams {
  frames: number;
  fps: number;
}

export type Link = [string, number];
export interface GraphNode {
  class_type: string;
  inputs: Record<string, unknown>;
}
export type Workflow = Record<string, GraphNode>;

export const SAVE_PREFIX = "velto_ai";
export const VIDEO_PREFIX = "velto_ai_vid";
const WAN_NEGATIVE = "static, blurred, low quality, worst quality, deformed";
const ANIMATEDIFF_NEGATIVE = "low quality, blurry, static";

export const GGUF_LOADER_TEXT =
  "This model is a GGUF quant, which needs the ComfyUI-GGUF node pack. Install it from the model card, or pick the safetensors variant.";
export const WAN_LATENT_TEXT = "EmptyHunyuanLatentVideo node not found. Update ComfyUI to latest version.";
export const NO_VIDEO_BACKEND_TEXT = "No video backend available. Install Wan 2.1 models or AnimateDiff nodes in ComfyUI.";

function inRange(value: number, low: number, high: number): boolean {
  return Number.isFinite(value) && value >= low && value <= high;
}

export function validateParams(params: GenerationParams): void {
  if (!params.prompt?.trim()) throw new Error("Prompt is empty");
  if (!params.model) throw new Error("No model selected");
  if (!inRange(params.width, 64, 4096)) throw new Error("Width must be 64-4096");
  if (!inRange(params.height, 64, 4096)) throw new Error("Height must be 64-4096");
  if (!inRange(params.steps, 1, 200)) throw new Error("Steps must be 1-200");
}

export function validateVideoParams(params: VideoParams): void {
  validateParams(params);
  if (!inRange(params.frames, 1, 256)) throw new Error("Frames must be 1-256");
  if (!inRange(params.fps, 1, 60)) throw new Error("FPS must be 1-60");
  if (params.width % 16 !== 0) throw new Error(`Width must be a multiple of 16 (current: ${params.width})`);
  if (params.height % 16 !== 0) throw new Error(`Height must be a multiple of 16 (current: ${params.height})`);
}

// A finite seed of at least 0 is floored; anything else draws a random one.
export const resolveSeed = normalizeSeed;

function sampler(p: GenerationParams, model: Link, positive: Link, negative: Link, latent: Link): GraphNode {
  return {
    class_type: "KSampler",
    inputs: {
      model,
      positive,
      negative,
      latent_image: latent,
      seed: resolveSeed(p.seed),
      steps: p.steps,
      cfg: p.cfgScale,
      sampler_name: p.sampler,
      scheduler: p.scheduler,
      denoise: 1,
    },
  };
}

const batch = (p: GenerationParams) => p.batchSize ?? 1;

export async function buildSDXLImgWorkflow(params: GenerationParams): Promise<Workflow> {
  validateParams(params);
  return {
    "1": { class_type: "CheckpointLoaderSimple", inputs: { ckpt_name: params.model } },
    "2": { class_type: "CLIPTextEncode", inputs: { text: params.prompt, clip: ["1", 1] } },
    "3": { class_type: "CLIPTextEncode", inputs: { text: params.negativePrompt ?? "", clip: ["1", 1] } },
    "4": { class_type: "EmptyLatentImage", inputs: { width: params.width, height: params.height, batch_size: batch(params) } },
    "5": sampler(params, ["1", 0], ["2", 0], ["3", 0], ["4", 0]),
    "6": { class_type: "VAEDecode", inputs: { samples: ["5", 0], vae: ["1", 2] } },
    "7": { class_type: "SaveImage", inputs: { images: ["6", 0], filename_prefix: SAVE_PREFIX } },
  };
}

// A ".gguf" diffusion model needs ComfyUI-GGUF's loader; other files use UNETLoader.
function modelLoader(model: string, nodes: NodeCatalogue): GraphNode {
  if (model.toLowerCase().endsWith(".gguf")) {
    if (!nodes.UnetLoaderGGUF) throw new Error(GGUF_LOADER_TEXT);
    return { class_type: "UnetLoaderGGUF", inputs: { unet_name: model } };
  }
  return { class_type: "UNETLoader", inputs: { unet_name: model, weight_dtype: "default" } };
}

export async function buildFluxImgWorkflow(params: GenerationParams): Promise<Workflow> {
  validateParams(params);
  const flux2 = classifyModel(params.model) === "flux2";
  const type = flux2 ? "flux2" : "flux";
  const nodes = await readNodeCatalogue();
  const loader = modelLoader(params.model, nodes);
  const [vae, clip] = await Promise.all([findMatchingVAE(type), findMatchingCLIP(type, params.model)]);
  return {
    "1": loader,
    "2": { class_type: "CLIPLoader", inputs: { clip_name: clip, type: flux2 ? "flux2" : "flux", device: "default" } },
    "3": { class_type: "VAELoader", inputs: { vae_name: vae } },
    "4": { class_type: "CLIPTextEncode", inputs: { text: params.prompt, clip: ["2", 0] } },
    "5": { class_type: "CLIPTextEncode", inputs: { text: "", clip: ["2", 0] } },
    "6": {
      class_type: flux2 ? "EmptyFlux2LatentImage" : "EmptySD3LatentImage",
      inputs: { width: params.width, height: params.height, batch_size: batch(params) },
    },
    "7": sampler(params, ["1", 0], ["4", 0], ["5", 0], ["6", 0]),
    "8": { class_type: "VAEDecode", inputs: { samples: ["7", 0], vae: ["3", 0] } },
    "9": { class_type: "SaveImage", inputs: { images: ["8", 0], filename_prefix: SAVE_PREFIX } },
  };
}

export function buildTxt2ImgWorkflow(params: GenerationParams, modelType: string): Promise<Workflow> {
  return modelType === "flux" || modelType === "flux2" ? buildFluxImgWorkflow(params) : buildSDXLImgWorkflow(params);
}

// "A Cat, walking in the rain!" → "a_cat_walking_in_the_rain__vid".
export function videoFilePrefix(prompt: string): string {
  return comfyFilenamePrefix(prompt, true);
}

function decoder(nodes: NodeCatalogue, samples: Link, vae: Link): GraphNode {
  return vaeDecodeNode(samples, vae, Boolean(nodes.VAEDecodeTiled));
}

function animatedWebp(images: Link, prefix: string, fps: number): GraphNode {
  return {
    class_type: "SaveAnimatedWEBP",
    inputs: { images, filename_prefix: prefix, fps, lossless: false, quality: 90, method: "default" },
  };
}

export async function buildWanVideoWorkflow(params: VideoParams): Promise<Workflow> {
  validateVideoParams(params);
  const nodes = await readNodeCatalogue();
  if (!nodes.EmptyHunyuanLatentVideo) throw new Error(WAN_LATENT_TEXT);
  const loader = modelLoader(params.model, nodes);
  const [clip, vae] = await Promise.all([findMatchingCLIP("wan", params.model), findMatchingVAE("wan")]);
  const prefix = videoFilePrefix(params.prompt);
  return {
    "1": { class_type: "CLIPLoader", inputs: { clip_name: clip, type: "wan", device: "default" } },
    "2": loader,
    "3": { class_type: "VAELoader", inputs: { vae_name: vae } },
    "4": { class_type: "CLIPTextEncode", inputs: { text: params.prompt, clip: ["1", 0] } },
    "5": { class_type: "CLIPTextEncode", inputs: { text: params.negativePrompt || WAN_NEGATIVE, clip: ["1", 0] } },
    "6": {
      class_type: "EmptyHunyuanLatentVideo",
      inputs: { width: params.width, height: params.height, length: params.frames, batch_size: 1 },
    },
    "7": sampler(params, ["2", 0], ["4", 0], ["5", 0], ["6", 0]),
    "8": decoder(nodes, ["7", 0], ["3", 0]),
    "9": nodes.SaveAnimatedWEBP
      ? animatedWebp(["8", 0], prefix, params.fps)
      : { class_type: "SaveImage", inputs: { images: ["8", 0], filename_prefix: prefix } },
  };
}

export async function buildAnimateDiffWorkflow(params: VideoParams): Promise<Workflow> {
  validateVideoParams(params);
  const nodes = await readNodeCatalogue();
  const motion = await findAnimateDiffMotionModel();
  let save: GraphNode;
  if (nodes.VHS_VideoCombine) {
    save = {
      class_type: "VHS_VideoCombine",
      inputs: {
        images: ["9", 0],
        frame_rate: params.fps,
        loop_count: 0,
        filename_prefix: VIDEO_PREFIX,
        format: "video/h264-mp4",
        pingpong: false,
        save_output: true,
      },
    };
  } else if (nodes.SaveAnimatedWEBP) {
    save = animatedWebp(["9", 0], VIDEO_PREFIX, params.fps);
  } else {
    save = { class_type: "SaveImage", inputs: { images: ["9", 0], filename_prefix: VIDEO_PREFIX } };
  }
  return {
    "1": { class_type: "CheckpointLoaderSimple", inputs: { ckpt_name: params.model } },
    "2": { class_type: "ADE_LoadAnimateDiffModel", inputs: { model_name: motion } },
    "3": { class_type: "ADE_ApplyAnimateDiffModelSimple", inputs: { motion_model: ["2", 0] } },
    "4": { class_type: "ADE_UseEvolvedSampling", inputs: { model: ["1", 0], m_models: ["3", 0], beta_schedule: "autoselect" } },
    "5": { class_type: "CLIPTextEncode", inputs: { text: params.prompt, clip: ["1", 1] } },
    "6": { class_type: "CLIPTextEncode", inputs: { text: params.negativePrompt || ANIMATEDIFF_NEGATIVE, clip: ["1", 1] } },
    "7": { class_type: "EmptyLatentImage", inputs: { width: params.width, height: params.height, batch_size: params.frames } },
    "8": sampler(params, ["4", 0], ["5", 0], ["6", 0], ["7", 0]),
    "9": decoder(nodes, ["8", 0], ["1", 2]),
    "10": save,
  };
}

export function buildTxt2VidWorkflow(params: VideoParams, backend: string | null | undefined): Promise<Workflow> {
  if (backend === "wan") return buildWanVideoWorkflow(params);
  if (backend === "animatediff") return buildAnimateDiffWorkflow(params);
  return Promise.reject(new Error(NO_VIDEO_BACKEND_TEXT));
}

const LEGACY_VIDEO_TYPES = new Set(["wan", "animatediff", "sd15"]);
const LEGACY_IMAGE_TYPES = new Set(["sd15", "sdxl", "flux", "flux2", "unknown"]);

// Whether one of the fixed graphs above can run this model type.
export function legacyBuilderFits(modelType: string, video: boolean): boolean {
  return (video ? LEGACY_VIDEO_TYPES : LEGACY_IMAGE_TYPES).has(modelType);
}
