// FramePack: one picture continued frame-window by frame-window by the
// FramePackWrapper sampler. Its first eight ids are reserved for the main
// nodes, so they keep the same ids whatever else the graph holds.
import {
  findFramePackCLIPPair,
  findMatchingClipVision,
  findMatchingVAE,
} from "../../../comfy/models";
import { vaeDecodeNode } from "../../../comfy";
import { link, WorkflowGraph, type Workflow } from "../graph";
import type { VideoGraphContext } from "./context";
import { finishGraph, positiveOr, saveVideoWithFallback } from "./video_common";

export async function buildFramePackWorkflow({ request: r, seed, nodes }: VideoGraphContext): Promise<Workflow> {
  const [pair, clipVision, vaeName] = await Promise.all([
    findFramePackCLIPPair(),
    findMatchingClipVision(),
    findMatchingVAE("framepack"),
  ]);
  const fps = positiveOr(r.fps, 16);
  const frames = positiveOr(r.frames, 49);

  const g = new WorkflowGraph();
  const [loader, clip, vision, vae, image, prompt, sampler, decode] = Array.from({ length: 8 }, () => g.reserve());
  g.set(loader, "LoadFramePackModel", {
    model: r.model,
    base_precision: "bf16",
    quantization: "fp8_e4m3fn",
    load_device: "offload_device",
  });
  g.set(clip, "DualCLIPLoader", { clip_name1: pair.clipL, clip_name2: pair.llava, type: "hunyuan_video" });
  g.set(vision, "CLIPVisionLoader", { clip_name: clipVision });
  g.set(vae, "VAELoader", { vae_name: vaeName });
  g.set(image, "LoadImage", { image: r.inputImage || "input_image.png" });
  const scaled = g.add("ImageScale", {
    image: link(image),
    upscale_method: "lanczos",
    width: positiveOr(r.width, 640),
    height: positiveOr(r.height, 640),
    crop: "center",
  });
  const embeds = g.add("CLIPVisionEncode", { crop: "center", clip_vision: link(vision), image: link(scaled) });
  const startLatent = g.add("VAEEncode", { pixels: link(scaled), vae: link(vae) });
  g.set(prompt, "CLIPTextEncode", { text: r.prompt, clip: link(clip) });
  const negative = g.add("CLIPTextEncode", { text: "", clip: link(clip) });
  g.set(sampler, "FramePackSampler", {
    model: link(loader),
    positive: link(prompt),
    negative: link(negative),
    start_latent: link(startLatent),
    image_embeds: link(embeds),
    steps: r.steps,
    cfg: positiveOr(r.cfgScale, 1),
    guidance_scale: 10,
    shift: 3,
    seed,
    latent_window_size: 9,
    total_second_length: frames / fps,
    gpu_memory_preservation: 6,
    sampler: "unipc_bh2",
    use_teacache: true,
    teacache_rel_l1_thresh: 0.15,
  });
  const decoder = vaeDecodeNode(link(sampler), link(vae), "VAEDecodeTiled" in nodes);
  g.set(decode, decoder.class_type, decoder.inputs);
  saveVideoWithFallback(g, link(decode), fps, r.prompt, nodes);
  return finishGraph(g, nodes, "FramePack");
}
