// What a ComfyUI node that starts running means for the progress stage.
import type { ProgressPhase } from "../create_store";

export interface Stage {
  phase: ProgressPhase;
  progress: number;
  label: string;
}

const LOADING_MODEL: Stage = { phase: "loading-model", progress: 15, label: "Loading model..." };
const LOADING_CLIP: Stage = { phase: "loading-clip", progress: 25, label: "Loading text encoder..." };
const SAMPLER_WARMUP: Stage = { phase: "loading-model", progress: 32, label: "Loading model..." };
export const SAVING: Stage = { phase: "decoding", progress: 92, label: "Saving..." };
export const STARTING: Stage = { phase: "queued", progress: 12, label: "Starting..." };

const MODEL_LOADERS = ["CheckpointLoaderSimple", "UNETLoader", "CheckpointLoader", "UnetLoaderGGUF", "UnetLoaderGGUFAdvanced", "UpscaleModelLoader"];
const CLIP_LOADERS = ["CLIPLoader", "DualCLIPLoader", "TripleCLIPLoader", "CLIPVisionLoader"];
const SAMPLERS = ["KSampler", "KSamplerAdvanced", "SamplerCustom", "SamplerCustomAdvanced"];
const DECODERS = ["VAEDecode", "VAEDecodeTiled"];
export const SAVE_NODES = new Set(["SaveImage", "SaveAnimatedWEBP", "SaveAnimatedPNG", "SaveVideo", "VHS_VideoCombine"]);
const UPSCALERS = ["ImageUpscaleWithModel"];

/** A cached node of one of these kinds means the heavy work is already done. */
export const HEAVY_NODES = new Set([...UPSCALERS, "RMBG", ...SAMPLERS, ...DECODERS]);

export interface StageOptions {
  video: boolean;
  /** The cutout model's download label, while it downloads on first use. */
  rmbgLabel?: string | null;
}

export function stageOf(classType: string, options: StageOptions): Stage | null {
  if (classType === "RMBG") return { phase: "sampling", progress: 40, label: options.rmbgLabel || "Removing the background..." };
  if (UPSCALERS.includes(classType)) return { phase: "sampling", progress: 40, label: "Enhancing the image..." };
  if (MODEL_LOADERS.includes(classType)) return LOADING_MODEL;
  if (CLIP_LOADERS.includes(classType)) return LOADING_CLIP;
  if (classType === "VAELoader") return { phase: "loading-vae", progress: 30, label: "Loading VAE..." };
  if (SAMPLERS.includes(classType)) return SAMPLER_WARMUP;
  if (DECODERS.includes(classType)) return { phase: "decoding", progress: 90, label: options.video ? "Decoding frames..." : "Decoding image..." };
  return null;
}
