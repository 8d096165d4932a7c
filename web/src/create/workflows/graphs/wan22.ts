// Wan 2.2 TI2V-5B: text or image to video through its own latent node.
import { findMatchingCLIP, findMatchingVAE } from "../../../comfy/models";
import { link, WorkflowGraph, type Workflow } from "../graph";
import { unetLoaderNode } from "../loaders";
import { familyDefaults, type VideoGraphContext } from "./context";
import {
  addClipLoader,
  addTextEncode,
  addVideoDecode,
  chainModelOnlyLoras,
  finishGraph,
  loadScaledImage,
  positiveOr,
  saveVideoWithFallback,
  snapSize,
  snapWanLength,
} from "./video_common";

export async function buildWan22Workflow({ request: r, seed, nodes }: VideoGraphContext): Promise<Workflow> {
  const defaults = familyDefaults("wan22");
  const size = snapSize(r, { width: 1024, height: 576 }, 32, 64);
  const length = snapWanLength(positiveOr(r.frames, 49));
  const [clipName, vaeName] = await Promise.all([findMatchingCLIP("wan", r.model), findMatchingVAE("wan22")]);

  const g = new WorkflowGraph();
  const unet = unetLoaderNode(g, r.model, nodes);
  const clip = addClipLoader(g, clipName, "wan");
  const vae = g.add("VAELoader", { vae_name: vaeName });
  const positive = addTextEncode(g, r.prompt, link(clip));
  const negative = addTextEncode(g, r.negativePrompt || "", link(clip));
  const { model } = chainModelOnlyLoras(g, link(unet), r);
  const sampling = g.add("ModelSamplingSD3", { model, shift: 8 });
  const start = r.inputImage ? loadScaledImage(g, r.inputImage, size) : null;
  const latent = g.add("Wan22ImageToVideoLatent", {
    vae: link(vae),
    width: size.width,
    height: size.height,
    length,
    batch_size: 1,
    ...(start ? { start_image: link(start) } : {}),
  });
  const sampled = g.add("KSampler", {
    model: link(sampling),
    positive: link(positive),
    negative: link(negative),
    latent_image: link(latent),
    seed,
    steps: r.steps,
    cfg: r.cfgScale,
    sampler_name: r.sampler,
    scheduler: r.scheduler,
    denoise: 1,
  });
  const decoded = addVideoDecode(g, link(sampled), link(vae), nodes);
  saveVideoWithFallback(g, link(decoded), positiveOr(r.fps, defaults.fps), r.prompt, nodes);
  return finishGraph(g, nodes, "Wan 2.2");
}
