// Music on ComfyUI: YuE2, or ACE-Step in its first and 1.5 versions.
import { classifyModel, type NodeCatalogue } from "../../../comfy/models";
import { comfyFilenamePrefix } from "../../../comfy";
import { WorkflowUnavailableError, YUE2_NEEDS_UPDATE } from "../errors";
import { link, WorkflowGraph, type Workflow } from "../graph";
import type { OpRenderRequest } from "./op_request";
import { finishGraph, requireNodes } from "./video_common";

const FEATURE = "Local music";
export const DEFAULT_MUSIC_SECONDS = 120;
export const MIN_MUSIC_SECONDS = 5;
export const MAX_MUSIC_SECONDS = 600;
const TURBO_MAX_STEPS = 10;

/** The track length: 120 s when not given, kept within 5..600. */
export function musicDuration(seconds: unknown): number {
  const s = typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 ? seconds : DEFAULT_MUSIC_SECONDS;
  return Math.min(MAX_MUSIC_SECONDS, Math.max(MIN_MUSIC_SECONDS, s));
}

/** ACE-Step 1.5 by the version after the family name ("ace_step_1.5_turbo", "acestep-v15"). */
export function isAceStep15(file: string): boolean {
  const name = file.toLowerCase().replace(/\.safetensors$/, "");
  const marker = /ace_step|ace-step|acestep/.exec(name);
  const rest = marker ? name.slice(marker.index + marker[0].length) : name;
  return /1[._-]?5/.test(rest);
}

function saveMp3(g: WorkflowGraph, audio: string, prompt: string): void {
  g.add("SaveAudioMP3", { audio: link(audio), filename_prefix: comfyFilenamePrefix(prompt, false), quality: "V0" });
}

function buildYue2(r: OpRenderRequest, seed: number, duration: number, nodes: NodeCatalogue): Workflow {
  if (!("YuE2GenerateMusic" in nodes && "EmptyYuE2LatentAudio" in nodes)) {
    throw new WorkflowUnavailableError(YUE2_NEEDS_UPDATE, { strategy: "unavailable", needsComfyUpdate: true });
  }
  requireNodes(nodes, ["ConditioningZeroOut", "KSampler", "VAEDecodeAudio", "SaveAudioMP3"], FEATURE);
  const g = new WorkflowGraph();
  const loader = g.add("CheckpointLoaderSimple", { ckpt_name: r.model });
  const generator = g.add("YuE2GenerateMusic", {
    clip: link(loader, 1),
    style: r.prompt,
    lyrics: r.lyrics || "",
    abc: "",
    seed,
    mode: "full",
    max_duration: duration,
    temperature: 1,
    top_p: 0.95,
    top_k: 100,
    repetition_penalty: 1.2,
  });
  const silence = g.add("ConditioningZeroOut", { conditioning: link(generator, 0) });
  const latent = g.add("EmptyYuE2LatentAudio", { seconds: link(generator, 1), batch_size: 1 });
  const sampled = g.add("KSampler", {
    model: link(loader, 0),
    positive: link(generator, 0),
    negative: link(silence),
    latent_image: link(latent),
    seed,
    steps: 32,
    cfg: 1,
    sampler_name: "dpm_2",
    scheduler: "sgm_uniform",
    denoise: 1,
  });
  const audio = g.add("VAEDecodeAudio", { samples: link(sampled), vae: link(loader, 2) });
  saveMp3(g, audio, r.prompt);
  return finishGraph(g, nodes, FEATURE);
}

function buildAceStep(r: OpRenderRequest, seed: number, duration: number, nodes: NodeCatalogue): Workflow {
  const v15 = isAceStep15(r.model);
  const textClass = v15 ? "TextEncodeAceStepAudio1.5" : "TextEncodeAceStepAudio";
  const latentClass = v15 ? "EmptyAceStep1.5LatentAudio" : "EmptyAceStepLatentAudio";
  requireNodes(nodes, [textClass, latentClass, "VAEDecodeAudio", "SaveAudioMP3"], FEATURE);
  const turbo = r.model.toLowerCase().includes("turbo");
  const steps = turbo ? Math.min(TURBO_MAX_STEPS, r.steps > 0 ? r.steps : TURBO_MAX_STEPS) : r.steps;

  const g = new WorkflowGraph();
  const loader = g.add("CheckpointLoaderSimple", { ckpt_name: r.model });
  const clip = link(loader, 1);
  const lyrics = r.lyrics || "";
  const positive = v15
    ? g.add(textClass, {
        clip,
        tags: r.prompt,
        lyrics,
        seed,
        bpm: 120,
        duration,
        timesignature: "4",
        language: "en",
        keyscale: "C major",
        generate_audio_codes: true,
        cfg_scale: 2,
        temperature: 0.85,
        top_p: 0.9,
        top_k: 0,
        min_p: 0,
      })
    : g.add(textClass, { clip, tags: r.prompt, lyrics, lyrics_strength: 1 });
  const negative = v15
    ? g.add("ConditioningZeroOut", { conditioning: link(positive) })
    : g.add(textClass, { clip, tags: r.negativePrompt || "", lyrics: "", lyrics_strength: 1 });
  const model = g.add("ModelSamplingSD3", { model: link(loader, 0), shift: 5 });
  const latent = g.add(latentClass, { seconds: duration, batch_size: 1 });
  const sampled = g.add("KSampler", {
    model: link(model),
    positive: link(positive),
    negative: link(negative),
    latent_image: link(latent),
    seed,
    steps,
    cfg: turbo ? 1 : r.cfgScale,
    sampler_name: "euler",
    scheduler: "simple",
    denoise: 1,
  });
  const audio = g.add("VAEDecodeAudio", { samples: link(sampled), vae: link(loader, 2) });
  saveMp3(g, audio, r.prompt);
  return finishGraph(g, nodes, FEATURE);
}

export function buildMusicWorkflow(r: OpRenderRequest, seed: number, nodes: NodeCatalogue): Workflow {
  const duration = musicDuration(r.seconds);
  return classifyModel(r.model) === "yue2" ? buildYue2(r, seed, duration, nodes) : buildAceStep(r, seed, duration, nodes);
}
