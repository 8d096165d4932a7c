// Stable Video Diffusion: one picture, animated by the image-only checkpoint.
import { link, WorkflowGraph, type Workflow } from "../graph";
import { familyDefaults, type VideoGraphContext } from "./context";
import { addVideoDecode, finishGraph, positiveOr, saveVideoWithFallback } from "./video_common";

export function buildSvdWorkflow({ request: r, seed, nodes }: VideoGraphContext): Workflow {
  const defaults = familyDefaults("svd");
  const width = positiveOr(r.width, defaults.width);
  const height = positiveOr(r.height, defaults.height);
  const fps = positiveOr(r.fps, defaults.fps);
  const g = new WorkflowGraph();
  const loader = g.add("ImageOnlyCheckpointLoader", { ckpt_name: r.model });
  const image = g.add("LoadImage", { image: r.inputImage || "input_image.png" });
  const scaled = g.add("ImageScale", { image: link(image), upscale_method: "lanczos", width, height, crop: "center" });
  const conditioning = g.add("SVD_img2vid_Conditioning", {
    clip_vision: link(loader, 1),
    init_image: link(scaled),
    vae: link(loader, 2),
    augmentation_level: 0,
    width,
    height,
    video_frames: positiveOr(r.frames, defaults.frames),
    motion_bucket_id: positiveOr(r.motionBucketId, 90),
    fps,
  });
  const guided = g.add("VideoLinearCFGGuidance", { model: link(loader, 0), min_cfg: 1 });
  const sampled = g.add("KSampler", {
    model: link(guided),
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
  const decoded = addVideoDecode(g, link(sampled), link(loader, 2), nodes);
  saveVideoWithFallback(g, link(decoded), fps, r.prompt, nodes);
  return finishGraph(g, nodes, "Stable Video Diffusion");
}
