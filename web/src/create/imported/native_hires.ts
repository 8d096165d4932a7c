// Native HiRes: a second, partial-denoise KSampler pass on an upscaled latent,
// inserted between the final sampler and its image decode. Any graph it
// cannot place the pass into cleanly is refused with a reason.
import { deepCopy, inputsOf, isApiNode, isLinkValue, isRecord, nodeEntries, type Workflow, type WorkflowNode } from "./api_workflow";

export class NativeHiresFixError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "NativeHiresFixError";
  }
}

export const HIRES_UPSCALE_METHODS = ["nearest-exact", "bilinear", "area", "bicubic", "bislerp"] as const;
export const HIRES_MAX_SIDE = 4096;
export const HIRES_UPSCALE_TITLE = "Velto AI Native HiRes — latent upscale";
export const HIRES_REFINE_TITLE = "Velto AI Native HiRes — refinement pass";

export interface NativeHiresSettings {
  baseWidth: number;
  baseHeight: number;
  scale: number;
  denoise: number;
  steps: number;
  upscaleMethod: string;
}

export interface NativeHiresResult {
  workflow: Workflow;
  width: number;
  height: number;
  upscaleNodeId: string;
  samplerNodeId: string;
}

export type NativeHiresPreview = { ok: true; width: number; height: number } | { ok: false; reason: string };

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export const hiresTargetSide = (side: number, scale: number) => Math.max(64, Math.round((side * scale) / 8) * 8);

/** The size the settings render at, or the reason they cannot be used. */
export function nativeHiresPreview(settings: NativeHiresSettings): NativeHiresPreview {
  const { baseWidth, baseHeight, scale, denoise, steps, upscaleMethod } = settings;
  if (!finite(denoise) || denoise <= 0 || denoise > 1) return { ok: false, reason: "Native HiRes denoise must be greater than 0 and no more than 1." };
  if (!finite(steps) || steps < 1 || steps > 200) return { ok: false, reason: "Native HiRes steps must be between 1 and 200." };
  if (!(HIRES_UPSCALE_METHODS as readonly string[]).includes(upscaleMethod)) return { ok: false, reason: "Unsupported Native HiRes upscale method: " + upscaleMethod };
  if (!finite(baseWidth) || !finite(baseHeight) || baseWidth < 64 || baseHeight < 64) {
    return { ok: false, reason: "Native HiRes needs a valid base width and height of at least 64 px." };
  }
  if (!finite(scale) || scale <= 1 || scale > 3) return { ok: false, reason: "Native HiRes scale must be greater than 1.0 and no more than 3.0." };
  const width = hiresTargetSide(baseWidth, scale);
  const height = hiresTargetSide(baseHeight, scale);
  if (width > HIRES_MAX_SIDE || height > HIRES_MAX_SIDE) {
    return {
      ok: false,
      reason: `Native HiRes would produce ${width}×${height}. Lower the base resolution or upscale factor so both sides stay at or below 4096 px.`,
    };
  }
  return { ok: true, width, height };
}

const isMarked = (node: WorkflowNode) => isRecord(node._meta) && (node._meta as Record<string, unknown>).khNativeHiresFix === true;
const OUTPUTS = new Set(["SaveImage", "PreviewImage"]);
const DECODES = new Set(["VAEDecode", "VAEDecodeTiled"]);
const SAMPLER_INPUTS = ["model", "positive", "negative", "latent_image"];

function finalDecode(workflow: Workflow): string {
  const decodes = new Set<string>();
  for (const [, node] of nodeEntries(workflow)) {
    if (!OUTPUTS.has(node.class_type)) continue;
    const images = inputsOf(node).images;
    if (!isLinkValue(images)) continue;
    const source = String(images[0]);
    if (DECODES.has(workflow[source]?.class_type ?? "")) decodes.add(source);
  }
  if (decodes.size === 0) throw new NativeHiresFixError("Native HiRes could not find a final VAEDecode → SaveImage path. Use Auto or a compatible image workflow.");
  if (decodes.size > 1) throw new NativeHiresFixError("Native HiRes found multiple final image decode paths. Use Auto or a workflow with one final image output.");
  return [...decodes][0];
}

function nextFreeId(workflow: Workflow): string {
  let largest = 0;
  for (const id of Object.keys(workflow)) {
    const n = Number(id);
    if (id.trim() !== "" && Number.isFinite(n) && n > largest) largest = n;
  }
  let next = Math.floor(largest) + 1;
  while (String(next) in workflow) next += 1;
  return String(next);
}

export function addNativeHiresFix(workflow: unknown, settings: NativeHiresSettings): NativeHiresResult {
  if (!isRecord(workflow)) throw new NativeHiresFixError("Native HiRes received an invalid ComfyUI workflow.");
  const preview = nativeHiresPreview(settings);
  if (!preview.ok) throw new NativeHiresFixError(preview.reason);
  const graph = deepCopy(workflow) as Workflow;
  if (nodeEntries(graph).some(([, node]) => isMarked(node))) throw new NativeHiresFixError("This workflow already contains Velto AI Native HiRes nodes.");

  const decodeId = finalDecode(graph);
  const decode = inputsOf(graph[decodeId]);
  const samples = decode.samples;
  if (!isLinkValue(samples)) throw new NativeHiresFixError("Native HiRes could not find the sampler feeding the final image decode.");
  const samplerId = String(samples[0]);
  const sampler = graph[samplerId];
  if (!isApiNode(sampler) || sampler.class_type !== "KSampler") {
    const used = isApiNode(sampler) ? sampler.class_type : "an unknown node";
    throw new NativeHiresFixError(`Native HiRes currently requires a core KSampler before the final decode; this workflow uses ${used}.`);
  }
  const samplerInputs = inputsOf(sampler);
  const lacking = SAMPLER_INPUTS.filter((name) => samplerInputs[name] === undefined || samplerInputs[name] === null);
  if (lacking.length > 0) throw new NativeHiresFixError(`The final KSampler is missing required inputs: ${lacking.join(", ")}.`);

  const { width, height } = preview;
  const upscaleNodeId = nextFreeId(graph);
  graph[upscaleNodeId] = {
    class_type: "LatentUpscale",
    inputs: { samples: [samples[0], samples[1]], upscale_method: settings.upscaleMethod, width, height, crop: "disabled" },
    _meta: { title: HIRES_UPSCALE_TITLE, khNativeHiresFix: true } as WorkflowNode["_meta"],
  };
  const refineNodeId = nextFreeId(graph);
  graph[refineNodeId] = {
    class_type: "KSampler",
    inputs: { ...deepCopy(samplerInputs), latent_image: [upscaleNodeId, 0], steps: Math.floor(settings.steps), denoise: settings.denoise },
    _meta: { title: HIRES_REFINE_TITLE, khNativeHiresFix: true } as WorkflowNode["_meta"],
  };
  decode.samples = [refineNodeId, 0];
  return { workflow: graph, width, height, upscaleNodeId, samplerNodeId: refineNodeId };
}
