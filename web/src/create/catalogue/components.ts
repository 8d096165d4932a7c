// The companion files per model type: which loader node runs the model,
// whether it needs a separate VAE and text encoder, the CLIP type, and the
// file to download for each companion. The companion finders name these
// files when a folder has none that fits.
import { SOURCES, WAN_CLIP, WAN_VAE, hfFile } from "./addresses";

export interface Companion {
  // Lower-case name parts that identify a fitting file already on disk.
  matchPatterns: string[];
  downloadFilename: string;
  downloadUrl: string;
  subfolder: string;
  sizeGB?: number;
}

export interface ComponentEntry {
  loader: string;
  needsVae: boolean;
  needsTextEncoder: boolean;
  clipType?: string;
  vae?: Companion;
  textEncoders: Companion[];
  // Further companions: audio VAEs, latent upscalers.
  extras?: Companion[];
}

const vae = (file: string, matchPatterns: string[], sizeGB?: number, url = ""): Companion => ({
  matchPatterns,
  downloadFilename: file,
  downloadUrl: url,
  subfolder: "vae",
  ...(sizeGB === undefined ? {} : { sizeGB }),
});
const encoder = (file: string, matchPatterns: string[], sizeGB?: number, url = ""): Companion => ({
  matchPatterns,
  downloadFilename: file,
  downloadUrl: url,
  subfolder: "text_encoders",
  ...(sizeGB === undefined ? {} : { sizeGB }),
});

const checkpointOnly: ComponentEntry = { loader: "CheckpointLoaderSimple", needsVae: false, needsTextEncoder: false, textEncoders: [] };
const unet = (clipType: string, v: Companion | undefined, encoders: Companion[], extras?: Companion[]): ComponentEntry => ({
  loader: "UNETLoader",
  needsVae: v !== undefined,
  needsTextEncoder: encoders.length > 0,
  clipType,
  ...(v ? { vae: v } : {}),
  textEncoders: encoders,
  ...(extras ? { extras } : {}),
});

const FLUX_AE = vae("ae.safetensors", ["ae.safetensors"], 0.33, SOURCES.fluxAe);
const FLUX2_VAE = vae("flux2-vae.safetensors", ["flux2"], 0.31, SOURCES.flux2Vae);
const UMT5 = encoder("umt5_xxl_fp8_e4m3fn_scaled.safetensors", ["umt5"], 6.74, WAN_CLIP);
const T5_FP16 = encoder("t5xxl_fp16.safetensors", ["t5xxl_fp16"], 9.79, hfFile("comfyanonymous/flux_text_encoders", "t5xxl_fp16.safetensors"));

export const COMPONENT_REGISTRY: Readonly<Record<string, ComponentEntry>> = {
  sd15: checkpointOnly,
  sdxl: checkpointOnly,
  yue2: checkpointOnly,
  unknown: checkpointOnly,
  svd: { ...checkpointOnly, loader: "ImageOnlyCheckpointLoader" },
  flux: unet("flux", FLUX_AE, [
    encoder("t5xxl_fp8_e4m3fn.safetensors", ["t5xxl"], 4.89, hfFile("comfyanonymous/flux_text_encoders", "t5xxl_fp8_e4m3fn.safetensors")),
    encoder("clip_l.safetensors", ["clip_l"], 0.23, hfFile("comfyanonymous/flux_text_encoders", "clip_l.safetensors")),
  ]),
  flux2: unet("flux2", FLUX2_VAE, [encoder("qwen_3_4b_fp4_flux2.safetensors", ["qwen_3_4b", "qwen3"], 3.4, SOURCES.qwen3_4bFp4Flux2)]),
  krea2: unet("krea2", vae("qwen_image_vae.safetensors", ["krea", "qwen_image_vae"], 0.24, SOURCES.krea2Vae), [
    encoder("qwen3vl_4b_fp8_scaled.safetensors", ["qwen3vl_4b", "qwen3"], 4.4, SOURCES.krea2Encoder),
  ]),
  zimage: unet("qwen_image", FLUX_AE, [encoder("qwen_3_4b.safetensors", ["qwen_3_4b"], 7.49, SOURCES.qwen3_4b)]),
  qwenimage: unet("qwen_image", vae("qwen_image_2.1_vae_bf16.safetensors", ["qwen_image_2.1_vae", "qwen-image-2.1"], 0.63, SOURCES.qwenImage21Vae), [
    encoder("qwen3vl_8b_int8_convrot.safetensors", ["qwen3vl_8b", "qwen3-vl-8b"], 8.71, SOURCES.qwenImage21Encoder),
  ]),
  ernie_image: unet("flux2", FLUX2_VAE, [encoder("ministral-3-3b.safetensors", ["ministral"], 7.19, SOURCES.ernieEncoder)]),
  wan: unet("wan", vae("wan_2.1_vae.safetensors", ["wan_2.1", "wan2.1"], 0.24, WAN_VAE), [UMT5]),
  wan22: unet("wan", vae("wan2.2_vae.safetensors", ["wan2.2", "wan_2.2"], 1.31, hfFile("Comfy-Org/Wan_2.2_ComfyUI_Repackaged", "split_files/vae/wan2.2_vae.safetensors")), [UMT5]),
  hunyuan: unet("wan", vae("hunyuanvideo15_vae_fp16.safetensors", ["hunyuanvideo15", "hunyuanvideo"], 0.45, SOURCES.hunyuan15Vae), [
    encoder("qwen_2.5_vl_7b_fp8_scaled.safetensors", ["qwen_2.5_vl"], 8.74, SOURCES.qwen25Vl7bFp8),
  ]),
  ltx: { ...unet("ltxv", undefined, [encoder("gemma_3_12B_it_fp8_scaled.safetensors", ["gemma_3_12b", "gemma"], 12.05, SOURCES.gemma3_12bFp8)]) },
  ltx25: unet(
    "ltxv",
    vae("ltx-2.5-video-vae-bf16.safetensors", ["ltx-2.5-video-vae"], 1.37, SOURCES.ltx25VideoVae),
    [encoder("gemma4-12b-with-proj-ltx-2.5-comfy-int8-convrot.safetensors", ["gemma4"], 14.32, SOURCES.ltx25Encoder)],
    [
      vae("ltx-2.5-audio-vae-bf16.safetensors", ["ltx-2.5-audio-vae"], 0.34, SOURCES.ltx25AudioVae),
      {
        matchPatterns: ["ltx-2.5-latent-spatial-upscaler"],
        downloadFilename: "ltx-2.5-latent-spatial-upscaler-x2-bf16-1.0.safetensors",
        downloadUrl: SOURCES.ltx25Upscaler,
        subfolder: "latent_upscale_models",
        sizeGB: 0.93,
      },
    ],
  ),
  minimaxh3: unet(
    "minimax",
    vae("minimax_h3_video_vae_int8_convrot.safetensors", ["minimax_h3_video_vae"], 2.8, SOURCES.minimaxH3VideoVae),
    [encoder("qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors", ["qwen3vl_32b"], 15.7, SOURCES.minimaxH3Encoder)],
    [vae("minimax_h3_audio_vae_fp32.safetensors", ["minimax_h3_audio_vae"], 0.6, SOURCES.minimaxH3AudioVae)],
  ),
  mochi: unet("mochi", vae("mochi_vae.safetensors", ["mochi"], 0.34, SOURCES.mochiVae), [T5_FP16]),
  cosmos: unet("cosmos", vae("cosmos_cv8x8x8_1.0.safetensors", ["cosmos"], 0.2, SOURCES.cosmosVae), [
    encoder("oldt5_xxl_fp8_e4m3fn_scaled.safetensors", ["oldt5"], 4.6, SOURCES.cosmosEncoder),
  ]),
  cogvideo: unet("cogvideo", vae("cogvideox_vae_bf16.safetensors", ["cogvideox"], 0.39, SOURCES.cogVideoXVae), [T5_FP16]),
  framepack: unet("wan", vae("hunyuan_video_vae_bf16.safetensors", ["hunyuan_video_vae"], 0.46, SOURCES.hunyuanVideoVae), [
    encoder("llava_llama3_fp8_scaled.safetensors", ["llava"], 8.5, SOURCES.llavaLlama3Fp8),
  ]),
  pyramidflow: unet("pyramidflow", vae("pyramid_flow_vae_bf16.safetensors", ["pyramid"], 0.61, SOURCES.pyramidFlowVae), []),
  allegro: unet("allegro", undefined, []),
};

// The download names of a type's VAE or text encoders, for the finders' texts.
export function componentFiles(type: string, kind: "vae" | "text_encoder"): string[] {
  const entry = COMPONENT_REGISTRY[type];
  if (!entry) return [];
  if (kind === "vae") return entry.vae ? [entry.vae.downloadFilename] : [];
  return entry.textEncoders.map((c) => c.downloadFilename);
}
