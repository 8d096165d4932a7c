// The built-in catalogue of ComfyUI model bundles. Names, folders, grouping,
// tiers and memory needs are fixed; sizes are close to the published files.
// Every file has a public download address (see addresses.ts) and keeps the
// publisher's file name. A file's folder is the ComfyUI model folder it goes to.
import type { CatalogueBundle, CatalogueFile } from "../../comfy/models/video";
import { ANIMATEDIFF_SUBFOLDER } from "../../comfy/models/types";
import { FLUX_TEXT_ENCODERS, REAL_ESRGAN_X4_BYTES, REAL_ESRGAN_X4_SHA256, SOURCES, WAN_CLIP, WAN_VAE, hfFile, wan21File, wan22File } from "./addresses";

export type BundleSeed = Omit<CatalogueBundle, "id" | "totalSizeGB" | "vramMinGB" | "vramComfortGB"> & {
  name: string;
  description: string;
  tags: string[];
  vramRequired: string;
  workflow: string;
  tier: NonNullable<CatalogueBundle["tier"]>;
  url: string;
};

function file(filename: string, folder: string, sizeGB: number, downloadUrl = "", more: Partial<CatalogueFile> = {}): CatalogueFile {
  return { name: filename, description: "", pulls: "", tags: [], updated: "", filename, folder, sizeGB, downloadUrl, ...more };
}

// Companions shared between bundles.
const FLUX_AE = file("ae.safetensors", "vae", 0.31, SOURCES.fluxAe);
const T5_FP8 = file("t5xxl_fp8_e4m3fn.safetensors", "text_encoders", 4.55, hfFile(FLUX_TEXT_ENCODERS, "t5xxl_fp8_e4m3fn.safetensors"));
const T5_FP16 = file("t5xxl_fp16.safetensors", "text_encoders", 9.11, hfFile(FLUX_TEXT_ENCODERS, "t5xxl_fp16.safetensors"));
const CLIP_L = file("clip_l.safetensors", "text_encoders", 0.23, hfFile(FLUX_TEXT_ENCODERS, "clip_l.safetensors"));
const FLUX2_VAE = file("flux2-vae.safetensors", "vae", 0.31, SOURCES.flux2Vae);
const WAN21_VAE = file("wan_2.1_vae.safetensors", "vae", 0.24, WAN_VAE);
const WAN22_VAE = file("wan2.2_vae.safetensors", "vae", 1.3, wan22File("vae/wan2.2_vae.safetensors"));
const UMT5 = file("umt5_xxl_fp8_e4m3fn_scaled.safetensors", "text_encoders", 6.27, WAN_CLIP);
const WAV2VEC = file("wav2vec2_large_english_fp16.safetensors", "audio_encoders", 0.59, wan22File("audio_encoders/wav2vec2_large_english_fp16.safetensors"));
const CLIP_VISION_H = file("clip_vision_h.safetensors", "clip_vision", 1.16, wan21File("clip_vision/clip_vision_h.safetensors"));
const SIGCLIP = file("sigclip_vision_patch14_384.safetensors", "clip_vision", 0.8, SOURCES.sigclip);
const QWEN3_4B = file("qwen_3_4b.safetensors", "text_encoders", 7.49, SOURCES.qwen3_4b);
const MINISTRAL = file("ministral-3-3b.safetensors", "text_encoders", 7.19, SOURCES.ernieEncoder);
const SD15_CHECKPOINT = file("DreamShaper_8_pruned.safetensors", "checkpoints", 1.99, SOURCES.dreamShaper8);

// The three Qwen-Image 2.1 files and the three MiniMax H3 companions.
export const QWEN_IMAGE_21_FILES: readonly CatalogueFile[] = [
  file("qwen_image_2.1_int8_convrot.safetensors", "diffusion_models", 6.76, SOURCES.qwenImage21),
  file("qwen3vl_8b_int8_convrot.safetensors", "text_encoders", 8.71, SOURCES.qwenImage21Encoder),
  file("qwen_image_2.1_vae_bf16.safetensors", "vae", 0.63, SOURCES.qwenImage21Vae),
];
export const MINIMAX_H3_COMPANIONS: readonly CatalogueFile[] = [
  file("qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors", "text_encoders", 15.7, SOURCES.minimaxH3Encoder),
  file("minimax_h3_video_vae_int8_convrot.safetensors", "vae", 2.8, SOURCES.minimaxH3VideoVae),
  file("minimax_h3_audio_vae_fp32.safetensors", "vae", 0.6, SOURCES.minimaxH3AudioVae),
];
const [QWEN_DIFFUSION, QWEN_ENCODER, QWEN_VAE] = QWEN_IMAGE_21_FILES;

const LTX25_COMPANIONS: CatalogueFile[] = [
  file("ltx-2.5-video-vae-bf16.safetensors", "vae", 1.37, SOURCES.ltx25VideoVae),
  file("gemma4-12b-with-proj-ltx-2.5-comfy-int8-convrot.safetensors", "text_encoders", 14.32, SOURCES.ltx25Encoder),
  file("ltx-2.5-audio-vae-bf16.safetensors", "vae", 0.34, SOURCES.ltx25AudioVae),
  file("ltx-2.5-latent-spatial-upscaler-x2-bf16-1.0.safetensors", "latent_upscale_models", 0.93, SOURCES.ltx25Upscaler),
];

// Bundles whose files have no public home in a form ComfyUI loads, with the
// reason; their files carry no address, and installing one fails by name.
export const WITHOUT_PUBLIC_HOME: Readonly<Record<string, string>> = {
  "Qwen-Image 2.1 Prompt Enhancer (No Filter)":
    "The refusal-ablated prompt enhancers are published only as GGUF files for llama.cpp, which ComfyUI's text-encoder loader cannot read.",
};

export const IMAGE_BUNDLES: readonly BundleSeed[] = [
  {
    name: "Juggernaut XL V9 (Photorealistic)",
    description: "A well-loved SDXL checkpoint for photographs of people and places.",
    tags: ["image", "photorealistic", "sdxl"],
    vramRequired: "6-8 GB",
    workflow: "sdxl",
    tier: "older",
    url: "https://huggingface.co/RunDiffusion/Juggernaut-XL-v9",
    files: [file("Juggernaut-XL_v9_RunDiffusionPhoto_v2.safetensors", "checkpoints", 6.5, SOURCES.juggernautXl9)],
  },
  {
    name: "RealVisXL V5 (Photorealistic)",
    description: "SDXL checkpoint tuned for realistic photos.",
    tags: ["image", "photorealistic", "sdxl"],
    vramRequired: "6-8 GB",
    workflow: "sdxl",
    tier: "older",
    url: "https://huggingface.co/SG161222/RealVisXL_V5.0",
    files: [file("RealVisXL_V5.0_fp16.safetensors", "checkpoints", 6.46, hfFile("SG161222/RealVisXL_V5.0", "RealVisXL_V5.0_fp16.safetensors"))],
  },
  {
    name: "FLUX.1 [schnell] FP8 (Fast & Modern)",
    description: "Fast FLUX model: good pictures in four steps.",
    tags: ["image", "flux", "fast"],
    verified: true,
    vramRequired: "8-10 GB",
    workflow: "flux",
    tier: "standard",
    url: "https://huggingface.co/black-forest-labs/FLUX.1-schnell",
    files: [file("flux1-schnell-fp8-e4m3fn.safetensors", "diffusion_models", 16.1, SOURCES.fluxSchnellFp8), FLUX_AE, T5_FP8, CLIP_L],
  },
  {
    name: "FLUX.1 [dev] FP8 (High Quality)",
    description: "The detailed FLUX model, slower than schnell.",
    tags: ["image", "flux", "quality"],
    vramRequired: "10-12 GB",
    workflow: "flux",
    tier: "standard",
    url: "https://huggingface.co/black-forest-labs/FLUX.1-dev",
    files: [file("flux1-dev-fp8-e4m3fn.safetensors", "diffusion_models", 11.08, SOURCES.fluxDevFp8), FLUX_AE, T5_FP8, CLIP_L],
  },
  {
    name: "FLUX 2 Klein 4B (Next Gen)",
    description: "The small FLUX 2 model: sharp text and quick runs on mid-range cards.",
    tags: ["image", "flux2", "new"],
    hot: true,
    vramRequired: "8-12 GB",
    workflow: "flux2",
    tier: "best",
    url: "https://huggingface.co/Comfy-Org/Flux-2-Klein-4B",
    files: [
      file("flux-2-klein-4b.safetensors", "diffusion_models", 7.2, SOURCES.flux2Klein4b),
      FLUX2_VAE,
      file("qwen_3_4b_fp4_flux2.safetensors", "text_encoders", 3.4, SOURCES.qwen3_4bFp4Flux2),
    ],
  },
  {
    name: "Krea 2 Companion Files (Text Encoder + VAE)",
    description: "The text encoder and VAE that Krea 2 checkpoints need.",
    tags: ["image", "krea2", "addon"],
    vramRequired: "any",
    workflow: "krea2",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/Krea-2",
    addonFor: "Krea 2 checkpoints",
    files: [
      file("qwen_image_vae.safetensors", "vae", 0.24, SOURCES.krea2Vae),
      file("qwen3vl_4b_fp8_scaled.safetensors", "text_encoders", 4.4, SOURCES.krea2Encoder),
    ],
  },
  {
    name: "Z-Image Turbo (Unfiltered, Fast)",
    description: "Fast, detailed pictures in eight steps, without a content filter.",
    tags: ["image", "zimage", "fast", "unfiltered"],
    unfiltered: true,
    hot: true,
    vramRequired: "12-16 GB",
    workflow: "zimage",
    tier: "best",
    url: "https://huggingface.co/Comfy-Org/z_image_turbo",
    files: [
      file("z_image_turbo_bf16.safetensors", "diffusion_models", 11.4, SOURCES.zImageTurbo),
      QWEN3_4B,
      FLUX_AE,
    ],
  },
  {
    name: "Z-Image Base (Unfiltered, Quality)",
    description: "The full Z-Image model: more steps, more detail, no content filter.",
    tags: ["image", "zimage", "quality", "unfiltered"],
    unfiltered: true,
    vramRequired: "12-16 GB",
    workflow: "zimage",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/z_image",
    files: [file("z_image_bf16.safetensors", "diffusion_models", 11.4, SOURCES.zImageBase), QWEN3_4B, FLUX_AE],
  },
  {
    name: "Qwen-Image 2.1 (Generate and Edit)",
    description: "Makes and edits pictures from plain-language instructions, with readable text.",
    tags: ["image", "edit", "qwenimage"],
    verified: true,
    vramRequired: "16 GB best, offloads on less",
    workflow: "qwenimage",
    tier: "best",
    url: "https://huggingface.co/Comfy-Org/Qwen-Image-2.1",
    files: [...QWEN_IMAGE_21_FILES],
  },
  {
    name: "Qwen-Image 2.1 (No Filter)",
    description: "Qwen-Image 2.1 with the No Filter text encoder.",
    tags: ["image", "edit", "qwenimage", "unfiltered"],
    unfiltered: true,
    vramRequired: "16 GB best, offloads on less",
    workflow: "qwenimage",
    tier: "best",
    url: "https://huggingface.co/pottokao/Qwen-Image-2.1-Text-Encoder-Heretic-int8-convrot",
    files: [QWEN_DIFFUSION, file("qwen3vl_8b_int8_convrot_heretic.safetensors", "text_encoders", 8.71, SOURCES.qwenImage21EncoderHeretic), QWEN_VAE],
  },
  {
    name: "Noct Q (Qwen-Image 2.1, Unfiltered)",
    description: "A community fine-tune of Qwen-Image 2.1 without a content filter.",
    tags: ["image", "qwenimage", "unfiltered"],
    unfiltered: true,
    vramRequired: "16 GB best, offloads on less",
    workflow: "qwenimage",
    tier: "standard",
    url: "https://huggingface.co/Noctaluna/Noct-Q-Uncensored-Qwen-Image-2.1",
    files: [
      file("NoctQ_V4_int8_convrot.safetensors", "diffusion_models", 6.76, SOURCES.noctQ, {
        sizeBytes: 7_256_784_368,
        sha256: "4d92d5538253ab36e6a73b056cce5f697950f4303cb9e6686a3198d0ea13f9e8",
      }),
      QWEN_ENCODER,
      QWEN_VAE,
    ],
  },
  {
    name: "Qwen-Image 2.1 Prompt Enhancer (Official)",
    description: "Rewrites your prompt for Qwen-Image 2.1 before the picture starts.",
    tags: ["image", "qwenimage", "enhancer", "addon"],
    vramRequired: "8 GB best, offloads on less",
    workflow: "qwenimage",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/Qwen-Image-2.1",
    addonFor: "Qwen-Image 2.1",
    files: [
      file("qwen3.5_9b_qwen_image_2.1_pe_t2i.int8_convrot.safetensors", "text_encoders", 8.82, SOURCES.qwenImage21PeT2i),
      file("qwen3.5_9b_qwen_image_2.1_pe_i2i.int8_convrot.safetensors", "text_encoders", 8.82, SOURCES.qwenImage21PeI2i),
    ],
  },
  {
    name: "Qwen-Image 2.1 Prompt Enhancer (No Filter)",
    description: "The prompt enhancer with its refusal direction removed by the community (Heretic).",
    tags: ["image", "qwenimage", "enhancer", "addon", "unfiltered"],
    unfiltered: true,
    vramRequired: "8 GB best, offloads on less",
    workflow: "qwenimage",
    tier: "standard",
    url: "",
    addonFor: "Qwen-Image 2.1",
    files: [
      file("qwen_image_2.1_pe_t2i_heretic_int8.safetensors", "text_encoders", 4.4),
      file("qwen_image_2.1_pe_i2i_heretic_int8.safetensors", "text_encoders", 4.4),
    ],
  },
  {
    name: "DreamShaper XL Turbo V2 (Anime/Stylized)",
    description: "Stylised and anime pictures in a few steps.",
    tags: ["image", "anime", "sdxl", "fast"],
    vramRequired: "6-8 GB",
    workflow: "sdxl",
    tier: "older",
    url: "https://huggingface.co/Lykon/dreamshaper-xl-v2-turbo",
    files: [file("DreamShaperXL_Turbo_v2_1.safetensors", "checkpoints", 6.46, SOURCES.dreamShaperXlTurbo)],
  },
  {
    name: "ERNIE-Image Turbo",
    description: "ERNIE-Image in a few steps.",
    tags: ["image", "ernie", "fast"],
    vramRequired: "12-16 GB",
    workflow: "ernie_image",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/ERNIE-Image",
    files: [file("ernie-image-turbo.safetensors", "diffusion_models", 14.9, SOURCES.ernieImageTurbo), FLUX2_VAE, MINISTRAL],
  },
  {
    name: "ERNIE-Image Base",
    description: "The full ERNIE-Image model.",
    tags: ["image", "ernie", "quality"],
    vramRequired: "12-16 GB",
    workflow: "ernie_image",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/ERNIE-Image",
    files: [file("ernie-image.safetensors", "diffusion_models", 14.9, SOURCES.ernieImage), FLUX2_VAE, MINISTRAL],
  },
  {
    name: "SDXL VAE (fp16-fix) · addon",
    description: "A VAE for SDXL models that does not produce black pictures in half precision.",
    tags: ["image", "sdxl", "addon", "vae"],
    vramRequired: "any",
    workflow: "sdxl",
    tier: "standard",
    url: "https://huggingface.co/madebyollin/sdxl-vae-fp16-fix",
    addonFor: "SDXL models",
    files: [file("sdxl_vae_fp16_fix.safetensors", "vae", 0.31, hfFile("madebyollin/sdxl-vae-fp16-fix", "sdxl_vae.safetensors"))],
  },
  {
    name: "Pixel Art XL · SDXL LoRA",
    description: "Turns SDXL pictures into pixel art.",
    tags: ["image", "sdxl", "lora", "pixel art"],
    vramRequired: "any",
    workflow: "sdxl",
    tier: "standard",
    url: "https://huggingface.co/nerijs/pixel-art-xl",
    addonFor: "SDXL models",
    files: [file("pixel-art-xl.safetensors", "loras", 0.16, hfFile("nerijs/pixel-art-xl", "pixel-art-xl.safetensors"))],
  },
];

const wan21Model = (filename: string, sizeGB: number) => file(filename, "diffusion_models", sizeGB, wan21File(`diffusion_models/${filename}`));
const wan22Model = (filename: string, sizeGB: number) => file(filename, "diffusion_models", sizeGB, wan22File(`diffusion_models/${filename}`));
const minimaxFiles = (main: CatalogueFile) => [main, ...MINIMAX_H3_COMPANIONS];

export const VIDEO_BUNDLES: readonly BundleSeed[] = [
  {
    name: "Wan 2.1 · 1.3B (Lightweight)",
    description: "Short clips from text on cards with 8 GB.",
    tags: ["video", "wan", "light"],
    verified: true,
    vramRequired: "6-8 GB",
    workflow: "wan",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/Wan_2.1_ComfyUI_repackaged",
    files: [wan21Model("wan2.1_t2v_1.3B_fp16.safetensors", 2.6), WAN21_VAE, UMT5],
  },
  {
    name: "Wan 2.1 · 14B FP8 (High Quality)",
    description: "The large Wan 2.1 model for detailed clips.",
    tags: ["video", "wan", "quality"],
    vramRequired: "16 GB best, offloads on less",
    workflow: "wan",
    tier: "older",
    url: "https://huggingface.co/Comfy-Org/Wan_2.1_ComfyUI_repackaged",
    files: [wan21Model("wan2.1_t2v_14B_fp8_e4m3fn.safetensors", 13.3), WAN21_VAE, UMT5],
  },
  {
    name: "Wan 2.2 · TI2V 5B (Image + Text to Video)",
    description: "Clips from text or from a start picture.",
    tags: ["video", "wan22", "image to video"],
    i2v: true,
    hot: true,
    vramRequired: "8-12 GB",
    workflow: "wan22",
    tier: "best",
    url: "https://huggingface.co/Comfy-Org/Wan_2.2_ComfyUI_Repackaged",
    files: [wan22Model("wan2.2_ti2v_5B_fp16.safetensors", 9.3), WAN22_VAE, UMT5],
  },
  {
    name: "HunyuanVideo 1.5 T2V FP8 (High Quality)",
    description: "Detailed clips from text.",
    tags: ["video", "hunyuan", "quality"],
    vramRequired: "12-16 GB",
    workflow: "hunyuan",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/HunyuanVideo_1.5_repackaged",
    files: [
      file("hunyuanvideo1.5_480p_t2v_cfg_distilled_fp8_scaled.safetensors", "diffusion_models", 7.7, SOURCES.hunyuan15T2vFp8),
      file("hunyuanvideo15_vae_fp16.safetensors", "vae", 0.45, SOURCES.hunyuan15Vae),
      file("qwen_2.5_vl_7b_fp8_scaled.safetensors", "text_encoders", 8.74, SOURCES.qwen25Vl7bFp8),
    ],
  },
  {
    name: "LTX Video 2.3 · 22B FP8",
    description: "Clips from text or a start picture.",
    tags: ["video", "ltx", "image to video"],
    i2v: true,
    vramRequired: "24 GB best, offloads on less",
    workflow: "ltx",
    tier: "standard",
    url: "https://huggingface.co/Lightricks/LTX-2.3-fp8",
    files: [
      file("ltx-2.3-22b-dev-fp8.safetensors", "diffusion_models", 21.5, SOURCES.ltx23DevFp8),
      file("gemma_3_12B_it_fp8_scaled.safetensors", "text_encoders", 12.05, SOURCES.gemma3_12bFp8),
    ],
  },
  {
    name: "MiniMax H3 · Video with Sound",
    description: "Clips with matching sound, from text or a start picture.",
    tags: ["video", "minimaxh3", "sound"],
    i2v: true,
    hot: true,
    vramRequired: "24 GB best, offloads on less",
    workflow: "minimaxh3",
    tier: "best",
    url: "https://huggingface.co/Comfy-Org/MiniMax-H3",
    files: minimaxFiles(file("minimax_h3_fl2va_pruned_int8_convrot.safetensors", "diffusion_models", 19.53, SOURCES.minimaxH3)),
  },
  {
    name: "MiniMax H3 Turbo LoRA · 8 Steps",
    description: "Makes MiniMax H3 finish in eight steps.",
    tags: ["video", "minimaxh3", "lora", "fast"],
    vramRequired: "any",
    workflow: "minimaxh3",
    tier: "standard",
    url: "https://huggingface.co/lightx2v/Minimax-h3-Turbo",
    addonFor: "MiniMax H3",
    files: [file("minimax_h3_fl2v_turbo_8step_v1.0_comfyui_bf16.safetensors", "loras", 1.82, SOURCES.minimaxH3TurboLora)],
  },
  {
    name: "FastH3 · MiniMax H3 in 8 Steps",
    description: "MiniMax H3 distilled to eight steps, from text only.",
    tags: ["video", "minimaxh3", "fast", "sound"],
    vramRequired: "24 GB best, offloads on less",
    workflow: "minimaxh3",
    tier: "standard",
    url: "https://huggingface.co/FastVideo/FastH3-Omni-Comfy",
    files: minimaxFiles(file("fasth3_omniref_8step_pruned_int8_convrot.safetensors", "diffusion_models", 20.68, SOURCES.fastH3)),
  },
  {
    name: "LTX 2.5 · Video with Sound",
    description: "Clips with sound and an upscaling pass.",
    tags: ["video", "ltx25", "sound"],
    i2v: true,
    vramRequired: "24 GB best, offloads on less",
    workflow: "ltx25",
    tier: "best",
    url: "https://huggingface.co/Lightricks/LTX-2.5",
    files: [file("ltx-2.5-22b-distilled-transformer-comfy-int8-convrot.safetensors", "diffusion_models", 21.6, SOURCES.ltx25Distilled), ...LTX25_COMPANIONS],
  },
  {
    name: "LTX 2.5 · Small (GGUF Q4)",
    description: "LTX 2.5 quantised for cards with less memory.",
    tags: ["video", "ltx25", "sound", "gguf"],
    i2v: true,
    vramRequired: "12-16 GB",
    workflow: "ltx25",
    tier: "standard",
    url: "https://huggingface.co/vantagewithai/LTX-2.5-GGUF",
    customNodes: ["gguf"],
    files: [file("ltx-2.5-22b-distilled-transformer-Q4_K_M.gguf", "diffusion_models", 14.61, SOURCES.ltx25DistilledQ4), ...LTX25_COMPANIONS],
  },
  {
    name: "AnimateDiff Lightning",
    description: "Short animated loops from an SD 1.5 checkpoint in four steps.",
    tags: ["video", "animatediff", "fast"],
    vramRequired: "4-6 GB",
    workflow: "animatediff",
    tier: "older",
    url: "https://huggingface.co/ByteDance/AnimateDiff-Lightning",
    customNodes: ["animatediff-evolved", "videohelpersuite"],
    files: [
      file("animatediff_lightning_4step_comfyui.safetensors", ANIMATEDIFF_SUBFOLDER, 0.84, hfFile("ByteDance/AnimateDiff-Lightning", "animatediff_lightning_4step_comfyui.safetensors")),
      SD15_CHECKPOINT,
    ],
  },
  {
    name: "AnimateDiff v3",
    description: "Animated loops from an SD 1.5 checkpoint.",
    tags: ["video", "animatediff"],
    vramRequired: "4-6 GB",
    workflow: "animatediff",
    tier: "older",
    url: "https://huggingface.co/guoyww/animatediff",
    customNodes: ["animatediff-evolved", "videohelpersuite"],
    files: [file("v3_sd15_mm.ckpt", ANIMATEDIFF_SUBFOLDER, 1.56, hfFile("guoyww/animatediff", "v3_sd15_mm.ckpt")), SD15_CHECKPOINT],
  },
  {
    name: "FramePack F1 (Image to Video)",
    description: "Long clips from a start picture, frame by frame.",
    tags: ["video", "framepack", "image to video"],
    i2v: true,
    vramRequired: "6-8 GB",
    vramComfortStatedGB: 8,
    workflow: "framepack",
    tier: "standard",
    url: "https://huggingface.co/kabachuha/FramePack_F1_I2V_HY_20250503_comfy",
    customNodes: ["framepack-wrapper"],
    files: [
      file("FramePack_F1_I2V_HY_20250503.safetensors", "diffusion_models", 23.9, SOURCES.framePackF1),
      file("hunyuan_video_vae_bf16.safetensors", "vae", 0.46, SOURCES.hunyuanVideoVae),
      file("llava_llama3_fp8_scaled.safetensors", "text_encoders", 8.5, SOURCES.llavaLlama3Fp8),
      CLIP_L,
      SIGCLIP,
    ],
  },
  {
    name: "SVD-XT 1.1 (Image to Video)",
    description: "Short clips that bring a picture to life.",
    tags: ["video", "svd", "image to video"],
    i2v: true,
    vramRequired: "8-12 GB",
    workflow: "svd",
    tier: "older",
    url: "https://huggingface.co/stabilityai/stable-video-diffusion-img2vid-xt-1-1",
    files: [file("svd_xt_1_1.safetensors", "checkpoints", 4.45, SOURCES.svdXt11)],
  },
  {
    name: "Mochi 1 Preview (FP8)",
    description: "Smooth motion from text.",
    tags: ["video", "mochi"],
    vramRequired: "12-16 GB",
    workflow: "mochi",
    tier: "older",
    url: "https://huggingface.co/Comfy-Org/mochi_preview_repackaged",
    files: [
      file("mochi_preview_fp8_scaled.safetensors", "diffusion_models", 9.15, SOURCES.mochiFp8),
      file("mochi_vae.safetensors", "vae", 0.34, SOURCES.mochiVae),
      T5_FP16,
    ],
  },
  {
    name: "NVIDIA Cosmos 7B",
    description: "World-model clips from text.",
    tags: ["video", "cosmos"],
    vramRequired: "16 GB best, offloads on less",
    workflow: "cosmos",
    tier: "older",
    url: "https://huggingface.co/mcmonkey/cosmos-1.0",
    files: [
      file("Cosmos-1_0-Diffusion-7B-Text2World.safetensors", "diffusion_models", 13.5, SOURCES.cosmos7b),
      file("cosmos_cv8x8x8_1.0.safetensors", "vae", 0.2, SOURCES.cosmosVae),
      file("oldt5_xxl_fp8_e4m3fn_scaled.safetensors", "text_encoders", 4.6, SOURCES.cosmosEncoder),
    ],
  },
  {
    name: "Wan 2.1 · 14B Q4 (GGUF, No Filter)",
    description: "A community Wan 2.1 14B without a content filter, quantised for smaller cards.",
    tags: ["video", "wan", "gguf", "unfiltered"],
    unfiltered: true,
    vramRequired: "10-12 GB",
    workflow: "wan",
    tier: "standard",
    url: "https://huggingface.co/city96/Wan2.1-T2V-14B-gguf",
    customNodes: ["gguf"],
    files: [file("wan2.1-t2v-14b-Q4_K_M.gguf", "diffusion_models", 9.6, SOURCES.wan21T2v14bQ4), WAN21_VAE, UMT5],
  },
  {
    name: "Wan 2.2 Rapid AIO · Image to Video (GGUF, No Filter)",
    description: "A fast all-in-one Wan 2.2 that starts from your picture, without a content filter.",
    tags: ["video", "wan", "gguf", "image to video", "unfiltered"],
    unfiltered: true,
    i2v: true,
    vramRequired: "10-12 GB",
    workflow: "wan",
    tier: "standard",
    url: "https://huggingface.co/befox/WAN2.2-14B-Rapid-AllInOne-GGUF",
    customNodes: ["gguf"],
    files: [file("wan2.2-i2v-rapid-aio-v10-nsfw-Q4_K.gguf", "diffusion_models", 9.6, SOURCES.wan22RapidAioI2vQ4), WAN21_VAE, UMT5, CLIP_VISION_H],
  },
];

export const MUSIC_BUNDLES: readonly BundleSeed[] = [
  {
    name: "ACE Step 1.5 Turbo (Music)",
    description: "Songs with vocals from a style and lyrics, in seconds.",
    tags: ["music", "ace", "fast"],
    vramRequired: "8-12 GB",
    workflow: "ace",
    tier: "best",
    url: "https://huggingface.co/Comfy-Org/ace_step_1.5_ComfyUI_files",
    files: [file("ace_step_1.5_turbo_aio.safetensors", "checkpoints", 8.66, SOURCES.aceStep15Turbo)],
  },
  {
    name: "YuE2 (Songs from Style and Lyrics)",
    description: "Full songs with vocals from a style and lyrics.",
    tags: ["music", "yue2"],
    vramRequired: "16 GB best, offloads on less",
    workflow: "yue2",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/YuE2",
    files: [file("yue2_3b_int8_convrot.safetensors", "checkpoints", 3.44, SOURCES.yue2)],
  },
  {
    name: "ACE Step v1 3.5B (Music, lighter)",
    description: "The first ACE Step: songs on smaller cards.",
    tags: ["music", "ace"],
    vramRequired: "6-8 GB",
    workflow: "ace",
    tier: "older",
    url: "https://huggingface.co/Comfy-Org/ACE-Step_ComfyUI_repackaged",
    files: [file("ace_step_v1_3.5b.safetensors", "checkpoints", 7.17, hfFile("Comfy-Org/ACE-Step_ComfyUI_repackaged", "all_in_one/ace_step_v1_3.5b.safetensors"))],
  },
];

export const TALKING_BUNDLES: readonly BundleSeed[] = [
  {
    name: "Wan 2.2 S2V Q4 (Talking Character, GGUF)",
    description: "A character that speaks your sound track, from one picture; quantised for smaller cards.",
    tags: ["video", "lipsync", "wans2v", "gguf"],
    i2v: true,
    vramRequired: "10-12 GB",
    workflow: "wans2v",
    tier: "standard",
    url: "https://huggingface.co/QuantStack/Wan2.2-S2V-14B-GGUF",
    customNodes: ["gguf"],
    files: [file("Wan2.2-S2V-14B-Q4_K_M.gguf", "diffusion_models", 10.2, SOURCES.wan22S2vQ4), WAN21_VAE, UMT5, WAV2VEC],
  },
  {
    name: "Wan 2.2 S2V FP8 (Talking Character)",
    description: "A character that speaks your sound track, from one picture.",
    tags: ["video", "lipsync", "wans2v"],
    i2v: true,
    vramRequired: "16 GB best, offloads on less",
    workflow: "wans2v",
    tier: "best",
    url: "https://huggingface.co/Comfy-Org/Wan_2.2_ComfyUI_Repackaged",
    files: [wan22Model("wan2.2_s2v_14B_fp8_scaled.safetensors", 15.2), WAN21_VAE, UMT5, WAV2VEC],
  },
];

export const MOTION_BUNDLES: readonly BundleSeed[] = [
  {
    name: "Wan VACE 1.3B (Motion Control, light)",
    description: "Moves your character the way a reference clip moves.",
    tags: ["video", "motion", "wanvace"],
    vramRequired: "6-8 GB",
    workflow: "wanvace",
    tier: "standard",
    url: "https://huggingface.co/Comfy-Org/Wan_2.1_ComfyUI_repackaged",
    customNodes: ["controlnet-aux"],
    files: [wan21Model("wan2.1_vace_1.3B_fp16.safetensors", 3.8), WAN21_VAE, UMT5],
  },
  {
    name: "Wan 2.2 Animate Q4 (Motion Control, GGUF)",
    description: "Moves your character like the person in a reference clip; quantised for smaller cards.",
    tags: ["video", "motion", "wananimate", "gguf"],
    vramRequired: "10-12 GB",
    workflow: "wananimate",
    tier: "best",
    url: "https://huggingface.co/QuantStack/Wan2.2-Animate-14B-GGUF",
    customNodes: ["gguf", "controlnet-aux"],
    files: [file("Wan2.2-Animate-14B-Q4_K_M.gguf", "diffusion_models", 10.5, SOURCES.wan22AnimateQ4), WAN21_VAE, UMT5, CLIP_VISION_H],
  },
];

export const UPSCALE_BUNDLES: readonly BundleSeed[] = [
  {
    name: "Real-ESRGAN x4plus (Enhance Image)",
    description: "Makes a picture four times larger and sharper.",
    tags: ["image", "upscale"],
    verified: true,
    vramRequired: "any",
    workflow: "upscale",
    tier: "standard",
    url: "https://github.com/xinntao/Real-ESRGAN",
    files: [
      file(
        "RealESRGAN_x4plus.pth",
        "upscale_models",
        REAL_ESRGAN_X4_BYTES / 2 ** 30,
        SOURCES.realEsrganX4,
        { sizeBytes: REAL_ESRGAN_X4_BYTES, sha256: REAL_ESRGAN_X4_SHA256 },
      ),
    ],
  },
];
