// Download addresses of catalogue files: each one a public repository and the
// exact path of the file in it, taken from the publisher's own page. The
// digest and size of a file on the hub come from the hub's listing when the
// download starts, so none is written here unless checked against the file.
export function hfFile(repo: string, path: string): string {
  return `https://huggingface.co/${repo}/resolve/main/${path}`;
}

const WAN21 = "Comfy-Org/Wan_2.1_ComfyUI_repackaged";
const WAN22 = "Comfy-Org/Wan_2.2_ComfyUI_Repackaged";

export const WAN_VAE = hfFile(WAN21, "split_files/vae/wan_2.1_vae.safetensors");
export const WAN_CLIP = hfFile(WAN21, "split_files/text_encoders/umt5_xxl_fp8_e4m3fn_scaled.safetensors");
export const wan21File = (path: string) => hfFile(WAN21, `split_files/${path}`);
export const wan22File = (path: string) => hfFile(WAN22, `split_files/${path}`);
export const FLUX_TEXT_ENCODERS = "comfyanonymous/flux_text_encoders";

// Repositories that repackage a model family for ComfyUI. Older ones keep
// their files under "split_files/<folder>/", newer ones under "<folder>/".
const FLUX2_KLEIN = "Comfy-Org/Flux-2-Klein-4B";
const KREA2 = "Comfy-Org/Krea-2";
const QWEN_IMAGE_21 = "Comfy-Org/Qwen-Image-2.1";
const ERNIE_IMAGE = "Comfy-Org/ERNIE-Image";
const HUNYUAN_15 = "Comfy-Org/HunyuanVideo_1.5_repackaged";
const HUNYUAN = "Comfy-Org/HunyuanVideo_repackaged";
const LTX2 = "Comfy-Org/ltx-2";
const LTX25 = "Lightricks/LTX-2.5";
const MINIMAX_H3 = "Comfy-Org/MiniMax-H3";
const MOCHI = "Comfy-Org/mochi_preview_repackaged";
const COSMOS = "comfyanonymous/cosmos_1.0_text_encoder_and_VAE_ComfyUI";

export const SOURCES = {
  fluxSchnellFp8: hfFile("Kijai/flux-fp8", "flux1-schnell-fp8-e4m3fn.safetensors"),
  fluxDevFp8: hfFile("Kijai/flux-fp8", "flux1-dev-fp8-e4m3fn.safetensors"),
  fluxAe: hfFile("black-forest-labs/FLUX.1-schnell", "ae.safetensors"),
  flux2Klein4b: hfFile(FLUX2_KLEIN, "split_files/diffusion_models/flux-2-klein-4b.safetensors"),
  flux2Vae: hfFile(FLUX2_KLEIN, "split_files/vae/flux2-vae.safetensors"),
  qwen3_4bFp4Flux2: hfFile(FLUX2_KLEIN, "split_files/text_encoders/qwen_3_4b_fp4_flux2.safetensors"),
  krea2Vae: hfFile(KREA2, "vae/qwen_image_vae.safetensors"),
  krea2Encoder: hfFile(KREA2, "text_encoders/qwen3vl_4b_fp8_scaled.safetensors"),
  zImageTurbo: hfFile("Comfy-Org/z_image_turbo", "split_files/diffusion_models/z_image_turbo_bf16.safetensors"),
  zImageBase: hfFile("Comfy-Org/z_image", "split_files/diffusion_models/z_image_bf16.safetensors"),
  qwen3_4b: hfFile("Comfy-Org/z_image_turbo", "split_files/text_encoders/qwen_3_4b.safetensors"),
  qwenImage21: hfFile(QWEN_IMAGE_21, "diffusion_models/qwen_image_2.1_int8_convrot.safetensors"),
  qwenImage21Encoder: hfFile(QWEN_IMAGE_21, "text_encoders/qwen3vl_8b_int8_convrot.safetensors"),
  qwenImage21Vae: hfFile(QWEN_IMAGE_21, "vae/qwen_image_2.1_vae_bf16.safetensors"),
  qwenImage21PeT2i: hfFile(QWEN_IMAGE_21, "text_encoders/qwen3.5_9b_qwen_image_2.1_pe_t2i.int8_convrot.safetensors"),
  qwenImage21PeI2i: hfFile(QWEN_IMAGE_21, "text_encoders/qwen3.5_9b_qwen_image_2.1_pe_i2i.int8_convrot.safetensors"),
  qwenImage21EncoderHeretic: hfFile(
    "pottokao/Qwen-Image-2.1-Text-Encoder-Heretic-int8-convrot",
    "qwen3vl_8b_int8_convrot_heretic.safetensors",
  ),
  noctQ: hfFile("Noctaluna/Noct-Q-Uncensored-Qwen-Image-2.1", "NoctQ_V4_int8_convrot.safetensors"),
  ernieImageTurbo: hfFile(ERNIE_IMAGE, "diffusion_models/ernie-image-turbo.safetensors"),
  ernieImage: hfFile(ERNIE_IMAGE, "diffusion_models/ernie-image.safetensors"),
  ernieEncoder: hfFile(ERNIE_IMAGE, "text_encoders/ministral-3-3b.safetensors"),
  juggernautXl9: hfFile("RunDiffusion/Juggernaut-XL-v9", "Juggernaut-XL_v9_RunDiffusionPhoto_v2.safetensors"),
  dreamShaperXlTurbo: hfFile("Lykon/dreamshaper-xl-v2-turbo", "DreamShaperXL_Turbo_v2_1.safetensors"),
  dreamShaper8: hfFile("Lykon/DreamShaper", "DreamShaper_8_pruned.safetensors"),
  // The 480p CFG-distilled build is the FP8 text-to-video file the publisher ships.
  hunyuan15T2vFp8: hfFile(HUNYUAN_15, "split_files/diffusion_models/hunyuanvideo1.5_480p_t2v_cfg_distilled_fp8_scaled.safetensors"),
  hunyuan15Vae: hfFile(HUNYUAN_15, "split_files/vae/hunyuanvideo15_vae_fp16.safetensors"),
  qwen25Vl7bFp8: hfFile(HUNYUAN_15, "split_files/text_encoders/qwen_2.5_vl_7b_fp8_scaled.safetensors"),
  hunyuanVideoVae: hfFile(HUNYUAN, "split_files/vae/hunyuan_video_vae_bf16.safetensors"),
  llavaLlama3Fp8: hfFile(HUNYUAN, "split_files/text_encoders/llava_llama3_fp8_scaled.safetensors"),
  ltx23DevFp8: hfFile("Lightricks/LTX-2.3-fp8", "ltx-2.3-22b-dev-fp8.safetensors"),
  gemma3_12bFp8: hfFile(LTX2, "split_files/text_encoders/gemma_3_12B_it_fp8_scaled.safetensors"),
  ltx25Distilled: hfFile(LTX25, "diffusion_models/ltx-2.5-22b-distilled-transformer-comfy-int8-convrot.safetensors"),
  ltx25DistilledQ4: hfFile("vantagewithai/LTX-2.5-GGUF", "distilled/ltx-2.5-22b-distilled-transformer-Q4_K_M.gguf"),
  ltx25VideoVae: hfFile(LTX25, "vae/ltx-2.5-video-vae-bf16.safetensors"),
  ltx25AudioVae: hfFile(LTX25, "vae/ltx-2.5-audio-vae-bf16.safetensors"),
  ltx25Encoder: hfFile(LTX25, "text_encoders/gemma4-12b-with-proj-ltx-2.5-comfy-int8-convrot.safetensors"),
  ltx25Upscaler: hfFile(LTX25, "latent_upscale_models/ltx-2.5-latent-spatial-upscaler-x2-bf16-1.0.safetensors"),
  minimaxH3: hfFile(MINIMAX_H3, "diffusion_models/minimax_h3_fl2va_pruned_int8_convrot.safetensors"),
  minimaxH3Encoder: hfFile(MINIMAX_H3, "text_encoders/qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors"),
  minimaxH3VideoVae: hfFile(MINIMAX_H3, "vae/minimax_h3_video_vae_int8_convrot.safetensors"),
  minimaxH3AudioVae: hfFile(MINIMAX_H3, "vae/minimax_h3_audio_vae_fp32.safetensors"),
  minimaxH3TurboLora: hfFile("lightx2v/Minimax-h3-Turbo", "minimax_h3_fl2v_turbo_8step_v1.0_comfyui_bf16.safetensors"),
  fastH3: hfFile("FastVideo/FastH3-Omni-Comfy", "diffusion_models/fasth3_omniref_8step_pruned_int8_convrot.safetensors"),
  framePackF1: hfFile("kabachuha/FramePack_F1_I2V_HY_20250503_comfy", "FramePack_F1_I2V_HY_20250503.safetensors"),
  sigclip: hfFile("Comfy-Org/sigclip_vision_384", "sigclip_vision_patch14_384.safetensors"),
  svdXt11: hfFile("stabilityai/stable-video-diffusion-img2vid-xt-1-1", "svd_xt_1_1.safetensors"),
  mochiFp8: hfFile(MOCHI, "split_files/diffusion_models/mochi_preview_fp8_scaled.safetensors"),
  mochiVae: hfFile(MOCHI, "split_files/vae/mochi_vae.safetensors"),
  cosmos7b: hfFile("mcmonkey/cosmos-1.0", "Cosmos-1_0-Diffusion-7B-Text2World.safetensors"),
  cosmosVae: hfFile(COSMOS, "vae/cosmos_cv8x8x8_1.0.safetensors"),
  cosmosEncoder: hfFile(COSMOS, "text_encoders/oldt5_xxl_fp8_e4m3fn_scaled.safetensors"),
  cogVideoXVae: hfFile("Kijai/CogVideoX-comfy", "cogvideox_vae_bf16.safetensors"),
  pyramidFlowVae: hfFile("Kijai/pyramid-flow-comfy", "pyramid_flow_vae_bf16.safetensors"),
  // The 14B text-to-video Wan 2.1 in the GGUF quantisation the bundle names.
  wan21T2v14bQ4: hfFile("city96/Wan2.1-T2V-14B-gguf", "wan2.1-t2v-14b-Q4_K_M.gguf"),
  wan22RapidAioI2vQ4: hfFile("befox/WAN2.2-14B-Rapid-AllInOne-GGUF", "v10/wan2.2-i2v-rapid-aio-v10-nsfw-Q4_K.gguf"),
  wan22S2vQ4: hfFile("QuantStack/Wan2.2-S2V-14B-GGUF", "Wan2.2-S2V-14B-Q4_K_M.gguf"),
  wan22AnimateQ4: hfFile("QuantStack/Wan2.2-Animate-14B-GGUF", "Wan2.2-Animate-14B-Q4_K_M.gguf"),
  aceStep15Turbo: hfFile("Comfy-Org/ace_step_1.5_ComfyUI_files", "checkpoints/ace_step_1.5_turbo_aio.safetensors"),
  yue2: hfFile("Comfy-Org/YuE2", "checkpoints/yue2_3b_int8_convrot.safetensors"),
  realEsrganX4: "https://github.com/xinntao/Real-ESRGAN/releases/download/v0.1.0/RealESRGAN_x4plus.pth",
} as const;

// The published SHA-256 and size of the one catalogue file that is not on the hub.
export const REAL_ESRGAN_X4_SHA256 = "4fa0d38905f75ac06eb49a7951b426670021be3018265fd191d2125df9d682f1";
export const REAL_ESRGAN_X4_BYTES = 67_040_989;
