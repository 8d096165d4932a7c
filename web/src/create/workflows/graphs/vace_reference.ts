// Wan 2.1 VACE as a reference-to-video model: the subject of one picture,
// moving in a new clip.
import type { NodeCategories } from "../../../comfy";
import { findMatchingCLIP, findMatchingVAE, type NodeCatalogue } from "../../../comfy/models";
import { link, WorkflowGraph, type Workflow } from "../graph";
import { unetLoaderNode } from "../loaders";
import type { RenderRequest } from "../request";
import {
  addClipLoader,
  addTextEncode,
  addVideoDecode,
  finishGraph,
  loadScaledImage,
  positiveOr,
  requireNodes,
  sampleWanVideo,
  saveVideoWithFallback,
  snapSize,
  snapWanLength,
} from "./video_common";

export const VACE_NO_PICTURE = "Add the reference picture first.";
export const VACE_DEFAULT_PROMPT = "the subject moving naturally, high quality";
const FEATURE = "Animate with VACE";

export async function buildVaceReferenceWorkflow(
  r: RenderRequest,
  seed: number,
  _groups: NodeCategories,
  nodes: NodeCatalogue,
): Promise<Workflow> {
  if (!r.inputImage) throw new Error(VACE_NO_PICTURE);
  requireNodes(nodes, ["WanVaceToVideo", "TrimVideoLatent", "LoadImage", "ImageScale"], FEATURE);
  const size = snapSize(r, { width: 832, height: 480 }, 16, 16);
  const length = snapWanLength(positiveOr(r.frames, 81));
  const [clipName, vaeName] = await Promise.all([findMatchingCLIP("wan", r.model), findMatchingVAE("wan")]);

  const g = new WorkflowGraph();
  const unet = unetLoaderNode(g, r.model, nodes);
  const clip = addClipLoader(g, clipName, "wan");
  const vae = g.add("VAELoader", { vae_name: vaeName });
  const positive = addTextEncode(g, r.prompt.trim() || VACE_DEFAULT_PROMPT, link(clip));
  const negative = addTextEncode(g, r.negativePrompt || "", link(clip));
  const reference = loadScaledImage(g, r.inputImage, size);
  const vace = g.add("WanVaceToVideo", {
    positive: link(positive),
    negative: link(negative),
    vae: link(vae),
    width: size.width,
    height: size.height,
    length,
    batch_size: 1,
    strength: 1,
    reference_image: link(reference),
  });
  const sampled = sampleWanVideo(g, unet, vace, seed, r);
  const trimmed = g.add("TrimVideoLatent", { samples: link(sampled), trim_amount: link(vace, 3) });
  const decoded = addVideoDecode(g, link(trimmed), link(vae), nodes);
  saveVideoWithFallback(g, link(decoded), positiveOr(r.fps, 16), r.prompt, nodes);
  return finishGraph(g, nodes, FEATURE);
}
