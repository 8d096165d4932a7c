// Generation control ranges of a model, derived from ComfyUI's node
// catalogue (the sampler node's input specs) and the model's type. Cached per
// model name for five minutes; a failed catalogue read gives an empty record.
import { logger } from "../../bridge/logger";
import { classifyModel, MODEL_TYPE_DEFAULTS, type ModelType } from "./types";
import { isComfyNotRunning } from "../reachability";
import { readNodeCatalogue, type NodeCatalogue } from "./sources";

export interface NumberRange {
  min: number;
  max: number;
  default?: number;
}

export interface ModelCapabilities {
  modelType: ModelType;
  usesKSampler: boolean;
  discoveryErrors: string[];
  availableSamplers: string[];
  availableSchedulers: string[];
  stepsRange?: NumberRange;
  cfgRange?: NumberRange;
  frameRange?: NumberRange;
  maxSeconds?: number;
}

export const CAPABILITY_CACHE_MS = 300_000;
const FRAMEPACK_FALLBACK_SECONDS = 120;
const FRAMEPACK_FPS = 16;
const HEURISTIC_FRAME_TYPES = new Set(["wan", "hunyuan", "ltx", "ltx25", "mochi", "cosmos"]);

const cache = new Map<string, { at: number; caps: ModelCapabilities }>();

export function clearCapabilityCache(): void {
  cache.clear();
}

function inputSpec(catalogue: NodeCatalogue, node: string, field: string): unknown {
  const input = catalogue[node]?.input;
  return input?.required?.[field] ?? input?.optional?.[field];
}

// Choice lists come as [[...choices]] or ["COMBO", {options: [...]}].
function choices(spec: unknown): string[] {
  if (!Array.isArray(spec)) return [];
  if (Array.isArray(spec[0])) return spec[0].filter((x): x is string => typeof x === "string");
  const options = (spec[1] as { options?: unknown } | undefined)?.options;
  return Array.isArray(options) ? options.filter((x): x is string => typeof x === "string") : [];
}

function numberOptions(spec: unknown): { min?: number; max?: number; default?: number } | undefined {
  if (!Array.isArray(spec) || !spec[1] || typeof spec[1] !== "object") return undefined;
  const o = spec[1] as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
  return { min: num(o.min), max: num(o.max), default: num(o.default) };
}

function range(spec: unknown): NumberRange | undefined {
  const o = numberOptions(spec);
  if (!o) return undefined;
  return { min: o.min ?? 0, max: o.max ?? 10000, default: o.default };
}

function emptyCaps(type: ModelType, error: string): ModelCapabilities {
  return {
    modelType: type,
    usesKSampler: type !== "framepack",
    discoveryErrors: [error],
    availableSamplers: [],
    availableSchedulers: [],
  };
}

export function capabilitiesFromCatalogue(modelName: string, catalogue: NodeCatalogue): ModelCapabilities {
  const type = classifyModel(modelName);
  const usesKSampler = type !== "framepack";
  const samplerNode = usesKSampler ? "KSampler" : "FramePackSampler";
  const errors: string[] = [];
  if (!catalogue[samplerNode]) errors.push(`sampler node ${samplerNode} not in /object_info`);
  const caps: ModelCapabilities = {
    modelType: type,
    usesKSampler,
    discoveryErrors: errors,
    availableSamplers: choices(inputSpec(catalogue, samplerNode, "sampler_name")),
    availableSchedulers: choices(inputSpec(catalogue, samplerNode, "scheduler")),
    stepsRange: range(inputSpec(catalogue, samplerNode, "steps")),
    cfgRange: range(inputSpec(catalogue, samplerNode, "cfg")),
  };
  const defaultFrames = MODEL_TYPE_DEFAULTS[type].frames;
  if (type === "svd") {
    const frames = range(inputSpec(catalogue, "SVD_img2vid_Conditioning", "video_frames"));
    caps.frameRange = frames ? { ...frames, min: Math.max(1, frames.min) } : { min: 1, max: 25 };
  } else if (type === "framepack") {
    let seconds = numberOptions(inputSpec(catalogue, "FramePackSampler", "total_second_length"))?.max;
    if (seconds === undefined) {
      seconds = FRAMEPACK_FALLBACK_SECONDS;
      errors.push(`framepack total_second_length absent, using ${FRAMEPACK_FALLBACK_SECONDS}s fallback`);
    }
    caps.maxSeconds = seconds;
    caps.frameRange = { min: 1, max: Math.round(seconds * FRAMEPACK_FPS) };
  } else if (HEURISTIC_FRAME_TYPES.has(type)) {
    caps.frameRange = { min: 1, max: Math.max(2 * defaultFrames, 161), default: defaultFrames };
    errors.push(`${type} frame cap is a heuristic (defaults×2), not /object_info-derived`);
  } else {
    caps.frameRange = { min: 1, max: Math.max(1, defaultFrames), default: defaultFrames };
  }
  return caps;
}

export async function getModelCapabilities(modelName: string, now: () => number = Date.now): Promise<ModelCapabilities> {
  const hit = cache.get(modelName);
  if (hit && now() - hit.at < CAPABILITY_CACHE_MS) return hit.caps;
  let catalogue: NodeCatalogue;
  try {
    catalogue = await readNodeCatalogue();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (!isComfyNotRunning(error)) logger.warn("comfyui_nodes.caps_objectinfo_failed", { model: modelName, error: message });
    return emptyCaps(classifyModel(modelName), message);
  }
  const caps = capabilitiesFromCatalogue(modelName, catalogue);
  cache.set(modelName, { at: now(), caps });
  return caps;
}
