// Companion-file finders: the VAE, text encoders, audio and vision encoders
// and motion modules a model type needs. Each reads its folder, walks its
// preferences in order (first preference matching any file wins) and fails
// with a sentence naming the file to download when nothing fits.
import { ANIMATEDIFF_SUBFOLDER, isLtx25File } from "./types";
import { modelCatalogue, readModelFolder } from "./sources";

type Match = (n: string) => boolean;

const has = (w: string): Match => (n) => n.includes(w);
const not = (m: Match): Match => (n) => !m(n);
const all = (...ms: Match[]): Match => (n) => ms.every((m) => m(n));
const any = (...ms: Match[]): Match => (n) => ms.some((m) => m(n));
const exactly = (file: string): Match => (n) => n === file;
const re = (pattern: RegExp): Match => (n) => pattern.test(n);

// "ae" as a word: every VAE file contains the letters "ae".
const aeWord = re(/(?<![a-z0-9])ae(?![a-z0-9])/);
const wan21 = re(/wan[-_ ]?2[._]?1/);
const wan22 = re(/wan[-_ ]?2[._]?2/);
const hunyuan15 = re(/hunyuan[-_ ]?video[-_ ]?1[._]?5/);
const qwenImage21 = all(re(/qwen[-_]image/), re(/2[._]1/));
const ltx25: Match = (n) => isLtx25File(n);
const minimax = has("minimax");
const qwen = has("qwen");
const qwen3vl = re(/qwen[-_ ]?3[-_ ]?vl/);
const b8 = re(/(?<![0-9])8b/);

function pick(files: readonly string[], preferences: readonly Match[]): string | undefined {
  for (const prefer of preferences) {
    const hit = files.find((f) => prefer(f.toLowerCase()));
    if (hit !== undefined) return hit;
  }
  return undefined;
}

export function missingFileText(label: string, file: string): string {
  return `No ${label} found. Download "${file}" from the Model Manager.`;
}

function emptyFolderText(kind: "VAE" | "text encoder", type: string): string {
  const registryKind = kind === "VAE" ? "vae" : "text_encoder";
  const names = modelCatalogue().componentFiles(type, registryKind);
  const what = names.length > 0 ? names.map((n) => `"${n}"`).join(" and ") : `a ${kind} for your model type`;
  return `No ${kind} models found. Download ${what} from the Model Manager.`;
}

interface Rule {
  prefer: Match[];
  label?: string;
  file?: string;
  // A failure sentence that names no file.
  text?: string;
  // Falls back to the first file instead of failing.
  firstOtherwise?: boolean;
}

const VAE_RULES: Record<string, Rule> = {
  zimage: { prefer: [exactly("ae.safetensors"), aeWord, has("flux")], label: "Z-Image VAE", file: "ae.safetensors" },
  flux: {
    prefer: [exactly("ae.safetensors"), all(aeWord, not(has("flux2"))), all(has("flux"), not(has("flux2")))],
    label: "FLUX.1 VAE",
    file: "ae.safetensors",
  },
  flux2: { prefer: [has("flux2"), has("flux"), aeWord], label: "FLUX 2 VAE", file: "flux2-vae.safetensors" },
  ernie_image: { prefer: [has("flux2"), has("flux"), aeWord], label: "FLUX 2 VAE", file: "flux2-vae.safetensors" },
  qwenimage: {
    prefer: [exactly("qwen_image_2.1_vae_bf16.safetensors"), qwenImage21],
    label: "Qwen-Image 2.1 VAE",
    file: "qwen_image_2.1_vae_bf16.safetensors",
  },
  krea2: {
    prefer: [has("krea"), all(has("qwen_image"), not(qwenImage21)), wan21],
    label: "Krea 2 VAE",
    file: "qwen_image_vae.safetensors",
  },
  hunyuan: {
    prefer: [has("hunyuanvideo"), has("hunyuan"), has("wan")],
    label: "HunyuanVideo VAE",
    file: "hunyuanvideo15_vae_fp16.safetensors",
  },
  wan: {
    prefer: [wan21, all(has("wan"), not(wan22)), all(has("hunyuan"), not(hunyuan15))],
    label: "Wan VAE",
    file: "wan_2.1_vae.safetensors",
  },
  wan22: { prefer: [wan22], label: "Wan 2.2 VAE", file: "wan2.2_vae.safetensors" },
  ltx: { prefer: [all(has("ltx"), not(ltx25)), has("ltx")], firstOtherwise: true },
  ltx25: {
    prefer: [all(ltx25, not(has("audio")), not(has("conv")))],
    label: "LTX 2.5 video VAE",
    file: "ltx-2.5-video-vae-bf16.safetensors",
  },
  minimaxh3: {
    prefer: [has("minimax_h3_video_vae"), all(minimax, has("video"))],
    label: "MiniMax H3 video VAE",
    file: "minimax_h3_video_vae_int8_convrot.safetensors",
  },
  mochi: { prefer: [has("mochi")], label: "Mochi VAE", file: "mochi_vae.safetensors" },
  cosmos: { prefer: [has("cosmos")], label: "Cosmos VAE", file: "cosmos_cv8x8x8_1.0.safetensors" },
  cogvideo: { prefer: [has("cogvideox"), has("cogvideo")], label: "CogVideoX VAE", file: "cogvideox_vae_bf16.safetensors" },
  framepack: {
    prefer: [all(has("hunyuan"), not(hunyuan15)), has("wan")],
    label: "FramePack VAE",
    file: "hunyuan_video_vae_bf16.safetensors",
  },
  pyramidflow: { prefer: [has("pyramid")], text: "No Pyramid Flow VAE found. Download from the Model Manager." },
};

const t5 = all(has("t5"), not(has("umt5")));
const plainT5 = all(t5, not(has("oldt5")));
const fp4 = any(has("fp4"), has("nf4"));

function clipRule(type: string, modelName: string, encoderChoice?: string): Rule | undefined {
  switch (type) {
    case "zimage":
      return {
        prefer: [exactly("qwen_3_4b.safetensors"), all(has("qwen_3_4b"), not(has("fp4")), not(has("flux2"))), all(has("qwen3"), not(has("fp4")))],
        label: "Z-Image text encoder",
        file: "qwen_3_4b.safetensors",
      };
    case "flux2": {
      const qwenFp4 = all(qwen, fp4, not(has("qwen_2.5_vl")), not(minimax));
      const qwen34b = all(has("qwen_3_4b"), not(fp4), not(has("vl")));
      const anyQwen = all(qwen, not(has("qwen_2.5_vl")), not(minimax));
      const mistral = has("mistral");
      const fp4Model = fp4(modelName.toLowerCase());
      return {
        prefer: fp4Model ? [qwenFp4, qwen34b, anyQwen, mistral] : [qwen34b, anyQwen, qwenFp4, mistral],
        label: "FLUX 2 text encoder",
        file: fp4Model ? "qwen_3_4b_fp4_flux2.safetensors" : "qwen_3_4b.safetensors",
      };
    }
    case "ernie_image":
      return {
        prefer: [any(has("ernie-image-prompt-enhancer"), has("ernie"))],
        label: "ERNIE-Image text encoder",
        file: "ernie-image-prompt-enhancer.safetensors",
      };
    case "qwenimage": {
      // The store keeps the edition ("official" or "unfiltered"), not a file:
      // the No Filter edition's file says heretic or abliterated.
      const choice = encoderChoice?.toLowerCase();
      const qwen3vl8b = all(qwen3vl, b8, not(minimax));
      const noFilter = re(/heretic|abliterat/);
      const edition =
        choice === "unfiltered" ? [all(qwen3vl8b, noFilter)] : choice === "official" ? [all(qwen3vl8b, not(noFilter))] : [];
      const named = choice && choice !== "auto" && edition.length === 0 ? [exactly(choice)] : [];
      return {
        prefer: [...edition, ...named, qwen3vl8b],
        label: "Qwen-Image 2.1 text encoder",
        file: "qwen3vl_8b_int8_convrot.safetensors",
      };
    }
    case "krea2":
      return {
        prefer: [
          all(qwen3vl, re(/(?<![0-9])4b/)),
          all(qwen3vl, not(b8), not(minimax)),
          all(qwen, has("vl"), not(b8), not(minimax)),
        ],
        label: "Krea 2 text encoder",
        file: "qwen3vl_4b_fp8_scaled.safetensors",
      };
    case "flux":
      return { prefer: [t5, has("clip_l")], label: "FLUX text encoder (T5)", file: "t5xxl_fp8_e4m3fn.safetensors" };
    case "hunyuan":
      return {
        // Its own Qwen 2.5 VL encoder first: a folder that also holds the
        // Qwen3 4B encoder of other image models must not hand that one over.
        prefer: [has("qwen_2.5_vl"), all(qwen, not(minimax)), has("llava"), has("umt5")],
        label: "HunyuanVideo text encoder",
        file: "qwen_2.5_vl_7b_fp8_scaled.safetensors",
      };
    case "wan":
      return {
        prefer: [any(has("umt5"), has("wan")), has("t5")],
        label: "Wan text encoder",
        file: "umt5_xxl_fp8_e4m3fn_scaled.safetensors",
      };
    case "ltx":
      return {
        prefer: [all(has("gemma"), not(has("gemma4")))],
        label: "LTX Video text encoder",
        file: "gemma_3_12B_it_fp8_scaled.safetensors",
      };
    case "ltx25":
      return {
        prefer: [all(has("gemma4"), ltx25)],
        label: "LTX 2.5 text encoder",
        file: "gemma4-12b-with-proj-ltx-2.5-comfy-int8-convrot.safetensors",
      };
    case "minimaxh3":
      return {
        prefer: [all(minimax, has("nvfp4")), minimax],
        label: "MiniMax H3 text encoder",
        file: "qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors",
      };
    case "mochi":
      return { prefer: [plainT5], label: "Mochi text encoder", file: "t5xxl_fp16.safetensors" };
    case "cosmos":
      return { prefer: [has("oldt5")], label: "Cosmos text encoder", file: "oldt5_xxl_fp8_e4m3fn_scaled.safetensors" };
    case "cogvideo":
      return { prefer: [plainT5], label: "CogVideoX text encoder", file: "t5xxl_fp16.safetensors" };
    case "framepack":
      return {
        prefer: [any(has("llava"), all(qwen, not(minimax))), has("umt5")],
        label: "FramePack text encoder",
        file: "llava_llama3_fp8_scaled.safetensors",
      };
    default:
      return undefined;
  }
}

function resolve(files: readonly string[], rule: Rule | undefined, kind: "VAE" | "text encoder", type: string): string {
  if (files.length === 0) throw new Error(emptyFolderText(kind, type));
  if (!rule) return files[0];
  const hit = pick(files, rule.prefer);
  if (hit !== undefined) return hit;
  if (rule.firstOtherwise) return files[0];
  if (rule.text) throw new Error(rule.text);
  throw new Error(missingFileText(rule.label ?? kind, rule.file ?? ""));
}

// The Qwen prompt-enhancer files live among the text encoders but are
// language models, never a model's text encoder.
function isQwenPromptEnhancer(name: string): boolean {
  const n = name.toLowerCase();
  return n.includes("qwen") && /prompt[-_ ]?enhancer/.test(n);
}

async function textEncoderFiles(): Promise<string[]> {
  return (await readModelFolder("text_encoders")).filter((f) => !isQwenPromptEnhancer(f));
}

export async function findMatchingVAE(type: string): Promise<string> {
  return resolve(await readModelFolder("vae"), VAE_RULES[type], "VAE", type);
}

export async function findMatchingCLIP(type: string, modelName = "", encoderChoice?: string): Promise<string> {
  return resolve(await textEncoderFiles(), clipRule(type, modelName, encoderChoice), "text encoder", type);
}

function required(files: readonly string[], prefer: Match, label: string, file: string): string {
  const hit = pick(files, [prefer]);
  if (hit === undefined) throw new Error(missingFileText(label, file));
  return hit;
}

export async function findFluxCLIPPair(): Promise<{ t5: string; clipL: string }> {
  const files = await textEncoderFiles();
  if (files.length === 0) throw new Error(emptyFolderText("text encoder", "flux"));
  return {
    t5: required(files, plainT5, "FLUX text encoder (T5)", "t5xxl_fp8_e4m3fn.safetensors"),
    clipL: required(files, has("clip_l"), "FLUX CLIP-L text encoder", "clip_l.safetensors"),
  };
}

export async function findFramePackCLIPPair(): Promise<{ clipL: string; llava: string }> {
  const files = await textEncoderFiles();
  if (files.length === 0) throw new Error(emptyFolderText("text encoder", "framepack"));
  return {
    clipL: required(files, has("clip_l"), "FramePack CLIP-L text encoder", "clip_l.safetensors"),
    llava: required(files, has("llava"), "FramePack llava_llama3 text encoder", "llava_llama3_fp8_scaled.safetensors"),
  };
}

export async function findLtx25AudioVAE(): Promise<string> {
  const files = await readModelFolder("vae");
  if (files.length === 0) throw new Error(emptyFolderText("VAE", "ltx25"));
  return required(files, all(ltx25, has("audio")), "LTX 2.5 audio VAE", "ltx-2.5-audio-vae-bf16.safetensors");
}

export async function findMiniMaxAudioVAE(): Promise<string> {
  const files = await readModelFolder("vae");
  if (files.length === 0) throw new Error(emptyFolderText("VAE", "minimaxh3"));
  const hit = pick(files, [has("minimax_h3_audio_vae"), all(minimax, has("audio"))]);
  if (hit === undefined) throw new Error(missingFileText("MiniMax H3 audio VAE", "minimax_h3_audio_vae_fp32.safetensors"));
  return hit;
}

async function firstPreferring(folder: string, prefer: Match | null, emptyText: string): Promise<string> {
  const files = await readModelFolder(folder);
  if (files.length === 0) throw new Error(emptyText);
  return (prefer && pick(files, [prefer])) || files[0];
}

export function findMatchingAudioEncoder(): Promise<string> {
  return firstPreferring(
    "audio_encoders",
    has("wav2vec2"),
    'No audio encoder models found. Download "wav2vec2_large_english_fp16.safetensors" from the Model Manager.',
  );
}

export function findMatchingClipVision(): Promise<string> {
  return firstPreferring(
    "clip_vision",
    has("sigclip"),
    'No CLIP-Vision models found. Download "sigclip_vision_patch14_384.safetensors" from the Model Manager.',
  );
}

export function findAnimateDiffMotionModel(): Promise<string> {
  return firstPreferring(ANIMATEDIFF_SUBFOLDER, null, "No AnimateDiff motion models found. Install them via ComfyUI Manager.");
}
