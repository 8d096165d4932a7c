// Enhance Image: an upscale model run once over the picture, then a resize
// to the asked factor when the model's own factor differs. The size rules
// here are shared with the Create view, which refuses a too-large result
// before anything reaches ComfyUI.
import { choiceListOf, comfyFilenamePrefix } from "../../../comfy";
import type { NodeCatalogue } from "../../../comfy/models";
import { WorkflowUnavailableError } from "../errors";
import { link, type Workflow } from "../graph";
import { requireNodes } from "./video_common";

export type UpscaleFactor = 2 | 4;

export interface UpscaleRequest {
  /** The source's file name in ComfyUI's input folder. */
  image: string;
  /** The upscale model file. */
  model: string;
  factor: number;
  sourceWidth: number;
  sourceHeight: number;
}

export const MAX_UPSCALE_SIDE = 8192;
const DEFAULT_UPSCALE_MODEL = "realesrgan_x4plus.safetensors";
const MODEL_EXTENSIONS = /\.(safetensors|pth|pt|ckpt|bin)$/i;

const baseName = (file: string) => file.slice(Math.max(file.lastIndexOf("/"), file.lastIndexOf("\\")) + 1);

/** 4 when 4 is asked, else 2. */
export function upscaleFactorFor(asked: unknown): UpscaleFactor {
  return asked === 4 ? 4 : 2;
}

export function upscaleTargetSize(width: number, height: number, factor: number): { width: number; height: number } {
  return { width: Math.round(width * factor), height: Math.round(height * factor) };
}

/** The refusal for a result above 8192 pixels a side, or null when it fits. */
export function upscaleTooLargeText(width: number, height: number, asked: unknown): string | null {
  const factor = upscaleFactorFor(asked);
  const target = upscaleTargetSize(width, height, factor);
  if (Math.max(target.width, target.height) <= MAX_UPSCALE_SIDE) return null;
  const lead = `At ${factor}x this image would be ${target.width}×${target.height}, more than ${MAX_UPSCALE_SIDE} pixels a side.`;
  return factor === 4 ? `${lead} Try 2x or a smaller image.` : `${lead} Try a smaller image.`;
}

/** Real-ESRGAN x4plus when installed, else the first listed model, else none. */
export function defaultUpscaleModel(models: readonly string[]): string | null {
  return models.find((file) => baseName(file).toLowerCase() === DEFAULT_UPSCALE_MODEL) ?? models[0] ?? null;
}

/** "upscale/RealESRGAN_x4plus.safetensors" → "RealESRGAN_x4plus". */
export function upscaleModelDisplayName(file: string): string {
  return baseName(file).replace(MODEL_EXTENSIONS, "");
}

/** The scale an upscale model's name promises ("4x_foo", "RealESRGAN_x2plus"), or null. */
export function upscaleFactorFromName(file: string): number | null {
  const stem = baseName(file).toLowerCase().replace(/\.[^.]+$/, "");
  const digitFirst = /(?<![a-z0-9])([1-8])x(?![a-z])/.exec(stem);
  if (digitFirst) return Number(digitFirst[1]);
  const xFirst = /(?<![a-z])x([1-8])(?![0-9])/.exec(stem);
  return xFirst ? Number(xFirst[1]) : null;
}

/** "area" to shrink, "lanczos" to grow, as far as the node offers them. */
export function upscaleMethodFor(scale: number, options: readonly string[]): string {
  const wanted = scale < 1 ? "area" : "lanczos";
  if (!options.length || options.includes(wanted)) return wanted;
  if (options.includes("bicubic")) return "bicubic";
  return options[0];
}

export function upscaleModelGoneText(model: string): string {
  return `${model} is no longer in ComfyUI's upscale model list. It may have been moved or deleted. Restart ComfyUI after adding files, then try again.`;
}

const FEATURE = "Enhance Image";

export function buildUpscaleWorkflow(request: UpscaleRequest, nodes: NodeCatalogue): Workflow {
  requireNodes(nodes, ["LoadImage", "UpscaleModelLoader", "ImageUpscaleWithModel", "SaveImage"], FEATURE);
  const listed = choiceListOf(nodes.UpscaleModelLoader, "UpscaleModelLoader", "model_name");
  if (listed.length && !listed.includes(request.model)) {
    throw new WorkflowUnavailableError(upscaleModelGoneText(request.model), { strategy: "unavailable" });
  }
  const factor = upscaleFactorFor(request.factor);
  const modelFactor = upscaleFactorFromName(request.model);
  // Fixed ids: the resize is "4" when there is one, and the save is always "5".
  const workflow: Workflow = {
    "1": { class_type: "LoadImage", inputs: { image: request.image } },
    "2": { class_type: "UpscaleModelLoader", inputs: { model_name: request.model } },
    "3": { class_type: "ImageUpscaleWithModel", inputs: { upscale_model: link("2"), image: link("1") } },
  };
  let last = "3";
  if (modelFactor !== null && modelFactor !== factor) {
    requireNodes(nodes, ["ImageScaleBy"], FEATURE);
    const scale = factor / modelFactor;
    const options = choiceListOf(nodes.ImageScaleBy, "ImageScaleBy", "upscale_method");
    workflow["4"] = {
      class_type: "ImageScaleBy",
      inputs: { image: link("3"), upscale_method: upscaleMethodFor(scale, options), scale_by: scale },
    };
    last = "4";
  } else if (modelFactor === null) {
    requireNodes(nodes, ["ImageScale"], FEATURE);
    const target = upscaleTargetSize(request.sourceWidth, request.sourceHeight, factor);
    const options = choiceListOf(nodes.ImageScale, "ImageScale", "upscale_method");
    workflow["4"] = {
      class_type: "ImageScale",
      // The model's own scale is unknown, so the resize counts as growing.
      inputs: { image: link("3"), upscale_method: upscaleMethodFor(1, options), width: target.width, height: target.height, crop: "disabled" },
    };
    last = "4";
  }
  workflow["5"] = {
    class_type: "SaveImage",
    inputs: { images: link(last), filename_prefix: `${comfyFilenamePrefix("", false)}_enhanced` },
  };
  return workflow;
}
