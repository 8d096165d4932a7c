// LTX 2.5 with sound: a first pass at half size, a latent upsample, and a
// second short pass at full size, both on fixed sigma schedules that the
// distilled model was trained for.
import { choiceListOf } from "../../../comfy";
import { findLtx25AudioVAE, findMatchingCLIP, findMatchingVAE, isLtx25File } from "../../../comfy/models";
import { LTX25_NEEDS_UPDATE, WorkflowUnavailableError } from "../errors";
import { link, WorkflowGraph, type Link, type Workflow } from "../graph";
import { unetLoaderNode } from "../loaders";
import type { VideoGraphContext } from "./context";
import {
  addClipLoader,
  addTextEncode,
  createAndSaveVideo,
  finishGraph,
  positiveOr,
  requireNodes,
  snapLtx25Length,
  snapSize,
  VIDEO_WITH_SOUND_FEATURE,
  VIDEO_WITH_SOUND_NODES,
} from "./video_common";

export const LTX25_FIRST_PASS_SIGMAS = "1.0, 0.99375, 0.9875, 0.98125, 0.975, 0.909375, 0.725, 0.421875, 0.0";
export const LTX25_SECOND_PASS_SIGMAS = "0.85, 0.7250, 0.4219, 0.0";
export const LTX25_DEV_REFUSAL = 'Velto AI runs the distilled LTX 2.5 model. Pick the file with "distilled" in its name.';
export const LTX25_NO_UPSCALER =
  'No LTX 2.5 latent upscaler found. Download "ltx-2.5-latent-spatial-upscaler-x2-bf16-1.0.safetensors" from the Model Manager.';

const LTX25_NODES = [
  "LTXVConditioning", "EmptyLTXVLatentVideo", "LTXVEmptyLatentAudio", "LTXVConcatAVLatent", "LTXVSeparateAVLatent",
  "LTXVLatentUpsampler", "LatentUpscaleModelLoader", "LTXVAudioVAEDecode", "ManualSigmas", "KSamplerSelect",
  "RandomNoise", "SamplerCustomAdvanced", "VAEDecodeTiled", "CLIPTextEncode",
];
const LTX25_IMAGE_NODES = ["LTXVImgToVideoInplace", "LTXVPreprocess", "LoadImage", "ImageScale"];

export async function buildLtx25Workflow({ request: r, seed, nodes }: VideoGraphContext): Promise<Workflow> {
  if (!("LTXVDualCFGGuider" in nodes)) {
    throw new WorkflowUnavailableError(LTX25_NEEDS_UPDATE, { strategy: "ltx25", needsComfyUpdate: true });
  }
  requireNodes(nodes, LTX25_NODES, "LTX 2.5");
  if (r.inputImage) requireNodes(nodes, LTX25_IMAGE_NODES, "LTX 2.5 image to video");
  const name = r.model.toLowerCase();
  if (name.includes("dev") && !name.includes("distilled")) {
    throw new WorkflowUnavailableError(LTX25_DEV_REFUSAL, { strategy: "ltx25" });
  }
  requireNodes(nodes, VIDEO_WITH_SOUND_NODES, VIDEO_WITH_SOUND_FEATURE);

  const size = snapSize(r, { width: 1280, height: 704 }, 64, 256);
  const length = snapLtx25Length(r.frames);
  const fps = positiveOr(r.fps, 24);
  const [clipName, vaeName, audioVaeName] = await Promise.all([
    findMatchingCLIP("ltx25", r.model),
    findMatchingVAE("ltx25"),
    findLtx25AudioVAE(),
  ]);
  const upscaler = choiceListOf(nodes.LatentUpscaleModelLoader, "LatentUpscaleModelLoader", "model_name").find(
    (file) => isLtx25File(file) && file.toLowerCase().includes("spatial"),
  );
  if (!upscaler) throw new Error(LTX25_NO_UPSCALER);

  const g = new WorkflowGraph();
  const model = link(unetLoaderNode(g, r.model, nodes));
  const clip = addClipLoader(g, clipName, "ltxv");
  const vae = link(g.add("VAELoader", { vae_name: vaeName }));
  const audioVae = link(g.add("VAELoader", { vae_name: audioVaeName }));
  const upscaleModel = g.add("LatentUpscaleModelLoader", { model_name: upscaler });
  const positive = addTextEncode(g, r.prompt, link(clip));
  const negative = addTextEncode(g, r.negativePrompt || "", link(clip));
  const conditioning = g.add("LTXVConditioning", { positive: link(positive), negative: link(negative), frame_rate: fps });

  let picture: Link | null = null;
  if (r.inputImage) {
    const loaded = g.add("LoadImage", { image: r.inputImage });
    const scaled = g.add("ImageScale", { image: link(loaded), upscale_method: "lanczos", width: size.width, height: size.height, crop: "center" });
    picture = link(g.add("LTXVPreprocess", { image: link(scaled), img_compression: 18 }));
  }
  const inject = (latent: Link, strength: number): Link =>
    picture ? link(g.add("LTXVImgToVideoInplace", { vae, image: picture, latent, strength, bypass: false })) : latent;

  // One sampling pass over the joined video and sound latents; answers the separated pair.
  const pass = (videoLatent: Link, audioLatent: Link, sigmas: string): { video: Link; audio: Link } => {
    const joined = g.add("LTXVConcatAVLatent", { video_latent: videoLatent, audio_latent: audioLatent });
    const guider = g.add("LTXVDualCFGGuider", {
      model,
      positive: link(conditioning, 0),
      negative: link(conditioning, 1),
      video_cfg: 1,
      audio_cfg: 1,
    });
    const sampler = g.add("KSamplerSelect", { sampler_name: "euler_ancestral" });
    const schedule = g.add("ManualSigmas", { sigmas });
    const noise = g.add("RandomNoise", { noise_seed: seed });
    const sampled = g.add("SamplerCustomAdvanced", {
      noise: link(noise),
      guider: link(guider),
      sampler: link(sampler),
      sigmas: link(schedule),
      latent_image: link(joined),
    });
    const separated = g.add("LTXVSeparateAVLatent", { av_latent: link(sampled, 0) });
    return { video: link(separated, 0), audio: link(separated, 1) };
  };

  const empty = g.add("EmptyLTXVLatentVideo", { width: size.width / 2, height: size.height / 2, length, batch_size: 1 });
  const firstVideo = inject(link(empty), 0.7);
  const emptyAudio = g.add("LTXVEmptyLatentAudio", { frames_number: length, frame_rate: fps, batch_size: 1, audio_vae: audioVae });
  const first = pass(firstVideo, link(emptyAudio), LTX25_FIRST_PASS_SIGMAS);

  const upsampled = g.add("LTXVLatentUpsampler", { samples: first.video, upscale_model: link(upscaleModel), vae });
  const second = pass(inject(link(upsampled), 1), first.audio, LTX25_SECOND_PASS_SIGMAS);

  const frames = g.add("VAEDecodeTiled", {
    samples: second.video,
    vae,
    tile_size: 512,
    overlap: 64,
    temporal_size: 64,
    temporal_overlap: 16,
  });
  const sound = g.add("LTXVAudioVAEDecode", { samples: second.audio, audio_vae: audioVae });
  createAndSaveVideo(g, link(frames), fps, link(sound), r.prompt, nodes);
  return finishGraph(g, nodes, "LTX 2.5");
}
