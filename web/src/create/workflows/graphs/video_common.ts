// Pieces every dedicated video graph shares: frame-count snapping per family,
// the node-presence check with its update text, the two ways a video is
// saved, and the small size and LoRA helpers.
import { comfyFilenamePrefix, vaeDecodeNode } from "../../../comfy";
import type { NodeCatalogue } from "../../../comfy/models";
import { WorkflowUnavailableError } from "../errors";
import { link, type Link, type WorkflowGraph } from "../graph";
import { normalizeLoraList, normalizeLoraStrengths } from "../loras";

/** Wan counts frames as 4n + 1. */
export function snapWanLength(frames: number): number {
  const n = Number.isFinite(frames) ? Math.round(frames) : 49;
  return Math.max(1, Math.round((n - 1) / 4)) * 4 + 1;
}

/** LTX 2.5 counts frames as 8n + 1, at least 9. */
export function snapLtx25Length(frames: number | undefined): number {
  const n = typeof frames === "number" && Number.isFinite(frames) && frames > 0 ? Math.round(frames) : 121;
  return Math.max(9, Math.round((n - 1) / 8) * 8 + 1);
}

/** MiniMax H3 counts frames as 17n + 5: the next such count, at least 5. */
export function snapMiniMaxH3Length(frames: number): number {
  let n = Math.max(5, Number.isFinite(frames) ? Math.round(frames) : 124);
  while (n % 17 !== 5) n++;
  return n;
}

export const UPDATE_COMFY_STEP = "Update ComfyUI (Settings, AI Backends, Update ComfyUI), restart it, then generate again.";

export function missingNodesText(feature: string, missing: readonly string[]): string {
  return `${feature} needs ComfyUI nodes this install does not have yet (${missing.join(", ")}). ${UPDATE_COMFY_STEP}`;
}

/** Fails with the update text when any of the classes is not in ComfyUI's catalogue. */
export function requireNodes(nodes: NodeCatalogue, classes: readonly string[], feature: string): void {
  const missing = [...new Set(classes.filter((name) => !(name in nodes)))];
  if (missing.length) {
    throw new WorkflowUnavailableError(missingNodesText(feature, missing), { strategy: "unavailable", needsComfyUpdate: true });
  }
}

/** A finished graph names only classes ComfyUI has; otherwise the update text for the feature. */
export function finishGraph(graph: WorkflowGraph, nodes: NodeCatalogue, feature: string) {
  const workflow = graph.toWorkflow();
  requireNodes(nodes, Object.values(workflow).map((node) => node.class_type), feature);
  return workflow;
}

/** MP4 through VideoHelperSuite when installed, else animated WebP, else frames as images. */
export function saveVideoWithFallback(graph: WorkflowGraph, images: Link, fps: number, prompt: string, nodes: NodeCatalogue): string {
  const filename_prefix = comfyFilenamePrefix(prompt, true);
  if ("VHS_VideoCombine" in nodes) {
    return graph.add("VHS_VideoCombine", {
      images,
      frame_rate: fps,
      loop_count: 0,
      filename_prefix,
      format: "video/h264-mp4",
      pingpong: false,
      save_output: true,
    });
  }
  if ("SaveAnimatedWEBP" in nodes) {
    return graph.add("SaveAnimatedWEBP", { images, filename_prefix, fps, lossless: false, quality: 90, method: "default" });
  }
  return graph.add("SaveImage", { images, filename_prefix });
}

export const VIDEO_WITH_SOUND_NODES = ["CreateVideo", "SaveVideo"] as const;
export const VIDEO_WITH_SOUND_FEATURE = "This video output";

/** ComfyUI's own video nodes: frames (and a sound track) into one saved file. */
export function createAndSaveVideo(
  graph: WorkflowGraph,
  images: Link,
  fps: number,
  audio: Link | undefined,
  prompt: string,
  nodes: NodeCatalogue,
): string {
  requireNodes(nodes, VIDEO_WITH_SOUND_NODES, VIDEO_WITH_SOUND_FEATURE);
  const video = graph.add("CreateVideo", { images, fps, ...(audio ? { audio } : {}) });
  return graph.add("SaveVideo", { video: link(video), filename_prefix: comfyFilenamePrefix(prompt, true), format: "auto", codec: "auto" });
}

/** The request's value when it is a positive number, else the family default. */
export function positiveOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback;
}

/** A side rounded to the nearest multiple (halves up), kept at least `least`. */
export function snapSide(value: unknown, fallback: number, multiple: number, least: number): number {
  return Math.max(least, Math.round(positiveOr(value, fallback) / multiple) * multiple);
}

export function snapSize(
  request: { width?: number; height?: number },
  defaults: { width: number; height: number },
  multiple: number,
  least: number,
): { width: number; height: number } {
  return {
    width: snapSide(request.width, defaults.width, multiple, least),
    height: snapSide(request.height, defaults.height, multiple, least),
  };
}

/** An uploaded image scaled to the render size (lanczos, centre crop); answers the scale node. */
export function loadScaledImage(graph: WorkflowGraph, image: string, size: { width: number; height: number }): string {
  const loaded = graph.add("LoadImage", { image });
  return graph.add("ImageScale", {
    image: link(loaded),
    upscale_method: "lanczos",
    width: size.width,
    height: size.height,
    crop: "center",
  });
}

/** The request's LoRAs as a chain of model-only loaders; names are used as given. */
export function chainModelOnlyLoras(
  graph: WorkflowGraph,
  model: Link,
  request: { lora?: unknown; loraStrength?: unknown },
  keep: (name: string) => boolean = () => true,
): { model: Link; names: string[] } {
  const all = normalizeLoraList(request.lora);
  const strengths = normalizeLoraStrengths(request.loraStrength, all.length);
  const names: string[] = [];
  let current = model;
  all.forEach((name, index) => {
    if (!keep(name)) return;
    names.push(name);
    current = link(graph.add("LoraLoaderModelOnly", { lora_name: name, strength_model: strengths[index], model: current }));
  });
  return { model: current, names };
}

/** Decodes video latents, tiled when this ComfyUI has the tiled decoder. */
export function addVideoDecode(graph: WorkflowGraph, samples: Link, vae: Link, nodes: NodeCatalogue): string {
  const decode = vaeDecodeNode(samples, vae, "VAEDecodeTiled" in nodes);
  return graph.add(decode.class_type, decode.inputs);
}

/** The text encoder loader every Wan-like family uses. */
export function addClipLoader(graph: WorkflowGraph, clipName: string, type: string): string {
  return graph.add("CLIPLoader", { clip_name: clipName, type, device: "default" });
}

export function addTextEncode(graph: WorkflowGraph, text: string, clip: Link): string {
  return graph.add("CLIPTextEncode", { text, clip });
}

/** The sampler settings a Wan-like operation graph reads from its request. */
export interface WanSampling {
  steps: number;
  cfgScale: number;
  sampler: string;
  scheduler: string;
}

/**
 * Wan's shifted sampling over a conditioning node whose first three outputs are
 * the positive, the negative and the latent; answers the sampler's id.
 */
export function sampleWanVideo(graph: WorkflowGraph, unet: string, conditioning: string, seed: number, r: WanSampling): string {
  const sampling = graph.add("ModelSamplingSD3", { model: link(unet), shift: 8 });
  return graph.add("KSampler", {
    model: link(sampling),
    positive: link(conditioning, 0),
    negative: link(conditioning, 1),
    latent_image: link(conditioning, 2),
    seed,
    steps: r.steps,
    cfg: r.cfgScale,
    sampler_name: r.sampler,
    scheduler: r.scheduler,
    denoise: 1,
  });
}
