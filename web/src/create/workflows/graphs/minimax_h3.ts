// MiniMax H3 and its fast variant FastH3: video with sound from one
// conditioning node, sampled with a custom sampler chain. A "ref2va" file
// takes reference pictures and sound conditioning instead of a first frame.
import { findMatchingCLIP, findMatchingVAE, findMiniMaxAudioVAE, isFastH3 } from "../../../comfy/models";
import { FASTH3_NEEDS_UPDATE, WorkflowUnavailableError } from "../errors";
import { link, WorkflowGraph, type Link, type Workflow } from "../graph";
import { unetLoaderNode } from "../loaders";
import { turboLoraSteps } from "../loras";
import type { VideoGraphContext } from "./context";
import {
  addClipLoader,
  chainModelOnlyLoras,
  createAndSaveVideo,
  finishGraph,
  loadScaledImage,
  positiveOr,
  requireNodes,
  snapMiniMaxH3Length,
  snapSize,
  VIDEO_WITH_SOUND_FEATURE,
  VIDEO_WITH_SOUND_NODES,
} from "./video_common";

export const FASTH3_IMAGE_REFUSAL = "FastH3 makes video from a prompt only. Pick MiniMax H3 to start from an image.";
const FASTH3_STEPS = 8;

export async function buildMiniMaxH3Workflow({ request: r, seed, nodes }: VideoGraphContext): Promise<Workflow> {
  const fast = isFastH3(r.model);
  const reference = !fast && r.model.toLowerCase().includes("ref2va");
  const conditioningClass = reference ? "MiniMaxH3ReferenceToVideo" : "MiniMaxH3ImageToVideo";
  requireNodes(nodes, [conditioningClass, "BasicGuider", "SamplerCustomAdvanced", "VAEDecodeAudio"], "MiniMax H3");
  if (fast && !("BlockSparseAttention" in nodes && "MiniMaxH3SigmaShift" in nodes)) {
    throw new WorkflowUnavailableError(FASTH3_NEEDS_UPDATE, { strategy: "minimaxh3", needsComfyUpdate: true });
  }
  if (fast && r.inputImage) throw new WorkflowUnavailableError(FASTH3_IMAGE_REFUSAL, { strategy: "minimaxh3" });
  // Checked before any file look-up, so nobody downloads files for a ComfyUI that cannot save the result.
  requireNodes(nodes, VIDEO_WITH_SOUND_NODES, VIDEO_WITH_SOUND_FEATURE);

  const size = snapSize(r, { width: 1344, height: 768 }, 32, 32);
  const length = snapMiniMaxH3Length(positiveOr(r.frames, 124));
  const [clipName, vaeName, audioVaeName] = await Promise.all([
    findMatchingCLIP("minimaxh3", r.model),
    findMatchingVAE("minimaxh3"),
    findMiniMaxAudioVAE(),
  ]);

  const g = new WorkflowGraph();
  const unet = unetLoaderNode(g, r.model, nodes);
  const clip = addClipLoader(g, clipName, "minimax");
  const vae = g.add("VAELoader", { vae_name: vaeName });
  const audioVae = g.add("VAELoader", { vae_name: audioVaeName });
  // FastH3 is distilled to its own step count; a turbo LoRA would fight it.
  const loras = chainModelOnlyLoras(g, link(unet), r, (name) => !fast || turboLoraSteps(name) === null);
  let model: Link = loras.model;
  if (fast) {
    model = link(g.add("MiniMaxH3SigmaShift", { model, shift_video: 10, shift_audio: 3 }));
    model = link(
      g.add("BlockSparseAttention", {
        model,
        selection: "vsa",
        "selection.keep_percent": 10,
        start_percent: 0.2,
        end_percent: 1,
        dense_blocks: "",
        min_tokens: 12288,
        extra_tokens: 256,
        sink_conditioning: "exact_kv_and_rows",
        verbose: false,
      }),
    );
  }

  const picture = r.inputImage ? link(loadScaledImage(g, r.inputImage, size)) : null;
  const conditioning = g.add(conditioningClass, {
    clip: link(clip),
    vae: link(vae),
    prompt: r.prompt,
    width: size.width,
    height: size.height,
    length,
    ...(picture ? { [reference ? "ref_images.ref_image_0" : "first_frame"]: picture } : {}),
    ...(reference ? { audio_vae: link(audioVae), ref_image_size: "match" } : {}),
  });

  const turboSteps = loras.names.map(turboLoraSteps).find((steps) => steps !== null);
  const steps = fast ? FASTH3_STEPS : (turboSteps ?? r.steps);
  const guider = g.add("BasicGuider", { model, conditioning: link(conditioning, 0) });
  const sigmas = g.add("BasicScheduler", { model, scheduler: r.scheduler || "simple", steps, denoise: 1 });
  const sampler = g.add("KSamplerSelect", { sampler_name: r.sampler || "res_multistep" });
  const noise = g.add("RandomNoise", { noise_seed: seed });
  const sampled = g.add("SamplerCustomAdvanced", {
    noise: link(noise),
    guider: link(guider),
    sampler: link(sampler),
    sigmas: link(sigmas),
    latent_image: link(conditioning, 1),
  });
  const frames = g.add("VAEDecode", { samples: link(sampled, 0), vae: link(vae) });
  const sound = g.add("VAEDecodeAudio", { samples: link(sampled, 0), vae: link(audioVae) });
  createAndSaveVideo(g, link(frames), positiveOr(r.fps, 24), link(sound), r.prompt, nodes);
  return finishGraph(g, nodes, "MiniMax H3");
}
