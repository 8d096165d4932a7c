// Talking character: a portrait driven by a voice track through Wan 2.2 S2V.
import { findMatchingAudioEncoder, findMatchingCLIP, findMatchingVAE, type NodeCatalogue } from "../../../comfy/models";
import { link, WorkflowGraph, type Workflow } from "../graph";
import { unetLoaderNode } from "../loaders";
import type { OpRenderRequest } from "./op_request";
import {
  addClipLoader,
  addTextEncode,
  addVideoDecode,
  createAndSaveVideo,
  finishGraph,
  loadScaledImage,
  positiveOr,
  requireNodes,
  sampleWanVideo,
  snapSize,
  snapWanLength,
  VIDEO_WITH_SOUND_FEATURE,
  VIDEO_WITH_SOUND_NODES,
} from "./video_common";

const FEATURE = "Talking character";
export const NO_VOICE_TEXT = "Add a voice first. Record, upload or pick an audio track.";
export const NO_PORTRAIT_TEXT = "Add the portrait the character should speak from.";
export const TALKING_DEFAULT_PROMPT = "a person talking naturally, natural expression";

export async function buildS2VWorkflow(r: OpRenderRequest, seed: number, nodes: NodeCatalogue): Promise<Workflow> {
  requireNodes(nodes, ["WanSoundImageToVideo", "AudioEncoderLoader", "AudioEncoderEncode", "LoadAudio"], FEATURE);
  if (!r.audioFile) throw new Error(NO_VOICE_TEXT);
  if (!r.refImage) throw new Error(NO_PORTRAIT_TEXT);
  requireNodes(nodes, VIDEO_WITH_SOUND_NODES, VIDEO_WITH_SOUND_FEATURE);
  const size = snapSize(r, { width: 832, height: 480 }, 16, 16);
  const length = snapWanLength(positiveOr(r.frames, 77));
  const [clipName, vaeName, audioEncoderName] = await Promise.all([
    findMatchingCLIP("wan", r.model),
    findMatchingVAE("wan"),
    findMatchingAudioEncoder(),
  ]);

  const g = new WorkflowGraph();
  const unet = unetLoaderNode(g, r.model, nodes);
  const clip = addClipLoader(g, clipName, "wan");
  const vae = g.add("VAELoader", { vae_name: vaeName });
  const positive = addTextEncode(g, r.prompt.trim() || TALKING_DEFAULT_PROMPT, link(clip));
  const negative = addTextEncode(g, r.negativePrompt || "", link(clip));
  const voice = g.add("LoadAudio", { audio: r.audioFile });
  const encoder = g.add("AudioEncoderLoader", { audio_encoder_name: audioEncoderName });
  const encoded = g.add("AudioEncoderEncode", { audio_encoder: link(encoder), audio: link(voice) });
  const portrait = loadScaledImage(g, r.refImage, size);
  const sound = g.add("WanSoundImageToVideo", {
    positive: link(positive),
    negative: link(negative),
    vae: link(vae),
    width: size.width,
    height: size.height,
    length,
    batch_size: 1,
    audio_encoder_output: link(encoded),
    ref_image: link(portrait),
  });
  const sampled = sampleWanVideo(g, unet, sound, seed, r);
  const frames = addVideoDecode(g, link(sampled), link(vae), nodes);
  createAndSaveVideo(g, link(frames), positiveOr(r.fps, 16), link(voice), r.prompt, nodes);
  return finishGraph(g, nodes, FEATURE);
}
