// Test support: a small ComfyUI node catalogue ("object_info" shape) holding
// the classes the video, music and Enhance Image graphs use, with their
// declared inputs and outputs, and helpers that make scenario catalogues.
import type { NodeCatalogue } from "../../../../comfy/models";
import { B, COND, F, I, S, node, type Inputs } from "../../testing/declare_node";


const SCALE_METHODS = ["nearest-exact", "bilinear", "area", "bicubic", "lanczos"];
const sampling = { model: "MODEL", seed: I, steps: I, cfg: F, sampler_name: ["euler", "dpm_2"], scheduler: ["simple", "normal"] };
const wanConditioning = { positive: COND, negative: COND, vae: "VAE", width: I, height: I, length: I, batch_size: I };

export interface FixtureFiles {
  unets?: string[];
  checkpoints?: string[];
  upscaleModels?: string[];
  latentUpscalers?: string[];
  /** Folder → files, listed in the loaders' choices the way ComfyUI lists them ("vae", "text_encoders", …). */
  folders?: Record<string, string[]>;
}

/** The full catalogue: every class the graphs may name. */
export function fullCatalogue(files: FixtureFiles = {}): NodeCatalogue {
  const listed = (folder: string) => files.folders?.[folder] ?? [];
  return {
    // Loaders
    CheckpointLoaderSimple: node({ ckpt_name: files.checkpoints ?? [] }, ["MODEL", "CLIP", "VAE"]),
    ImageOnlyCheckpointLoader: node({ ckpt_name: files.checkpoints ?? [] }, ["MODEL", "CLIP_VISION", "VAE"]),
    UNETLoader: node({ unet_name: files.unets ?? [], weight_dtype: ["default", "fp8_e4m3fn"] }, ["MODEL"]),
    UnetLoaderGGUF: node({ unet_name: [] }, ["MODEL"]),
    CLIPLoader: node({ clip_name: listed("text_encoders"), type: ["stable_diffusion", "wan", "ltxv", "minimax"] }, ["CLIP"], { device: ["default", "cpu"] }),
    DualCLIPLoader: node({ clip_name1: listed("text_encoders"), clip_name2: listed("text_encoders"), type: ["flux", "hunyuan_video"] }, ["CLIP"], { device: ["default", "cpu"] }),
    CLIPVisionLoader: node({ clip_name: listed("clip_vision") }, ["CLIP_VISION"]),
    VAELoader: node({ vae_name: listed("vae") }, ["VAE"]),
    LoraLoaderModelOnly: node({ model: "MODEL", lora_name: [], strength_model: F }, ["MODEL"]),
    LoadFramePackModel: node(
      { model: [], base_precision: ["bf16"], quantization: ["fp8_e4m3fn"], load_device: ["offload_device"] },
      ["FramePackMODEL"],
    ),
    LatentUpscaleModelLoader: node({ model_name: files.latentUpscalers ?? [] }, ["LATENT_UPSCALE_MODEL"]),
    UpscaleModelLoader: node({ model_name: files.upscaleModels ?? [] }, ["UPSCALE_MODEL"]),
    AudioEncoderLoader: node({ audio_encoder_name: listed("audio_encoders") }, ["AUDIO_ENCODER"]),
    // Inputs
    LoadImage: node({ image: [] }, ["IMAGE", "MASK"]),
    LoadAudio: node({ audio: [] }, ["AUDIO"]),
    LoadVideo: node({ file: [] }, ["VIDEO"]),
    GetVideoComponents: node({ video: "VIDEO" }, ["IMAGE", "AUDIO", F]),
    ImageScale: node({ image: "IMAGE", upscale_method: SCALE_METHODS, width: I, height: I, crop: ["disabled", "center"] }, ["IMAGE"]),
    ImageScaleBy: node({ image: "IMAGE", upscale_method: SCALE_METHODS, scale_by: F }, ["IMAGE"]),
    ImageUpscaleWithModel: node({ upscale_model: "UPSCALE_MODEL", image: "IMAGE" }, ["IMAGE"]),
    // Encoding and conditioning
    CLIPTextEncode: node({ text: S, clip: "CLIP" }, [COND]),
    ConditioningZeroOut: node({ conditioning: COND }, [COND]),
    CLIPVisionEncode: node({ clip_vision: "CLIP_VISION", image: "IMAGE", crop: ["center", "none"] }, ["CLIP_VISION_OUTPUT"]),
    VAEEncode: node({ pixels: "IMAGE", vae: "VAE" }, ["LATENT"]),
    AudioEncoderEncode: node({ audio_encoder: "AUDIO_ENCODER", audio: "AUDIO" }, ["AUDIO_ENCODER_OUTPUT"]),
    SVD_img2vid_Conditioning: node(
      { clip_vision: "CLIP_VISION", init_image: "IMAGE", vae: "VAE", width: I, height: I, video_frames: I, motion_bucket_id: I, fps: I, augmentation_level: F },
      [COND, COND, "LATENT"],
    ),
    Wan22ImageToVideoLatent: node({ vae: "VAE", width: I, height: I, length: I, batch_size: I }, ["LATENT"], { start_image: "IMAGE" }),
    WanVaceToVideo: node({ ...wanConditioning, strength: F }, [COND, COND, "LATENT", I], {
      control_video: "IMAGE",
      control_masks: "MASK",
      reference_image: "IMAGE",
    }),
    WanSoundImageToVideo: node(wanConditioning, [COND, COND, "LATENT"], {
      audio_encoder_output: "AUDIO_ENCODER_OUTPUT",
      ref_image: "IMAGE",
      control_video: "IMAGE",
      ref_motion: "IMAGE",
    }),
    WanAnimateToVideo: node({ ...wanConditioning, continue_motion_max_frames: I, video_frame_offset: I }, [COND, COND, "LATENT", I, I, I], {
      reference_image: "IMAGE",
      pose_video: "IMAGE",
      face_video: "IMAGE",
      background_video: "IMAGE",
      character_mask: "MASK",
      continue_motion: "IMAGE",
      clip_vision_output: "CLIP_VISION_OUTPUT",
    }),
    DWPreprocessor: node({ image: "IMAGE" }, ["IMAGE", "POSE_KEYPOINT"], {
      detect_hand: ["enable", "disable"],
      detect_body: ["enable", "disable"],
      detect_face: ["enable", "disable"],
      resolution: I,
      bbox_detector: ["yolox_l.onnx"],
      pose_estimator: ["dw-ll_ucoco_384.onnx"],
    }),
    MiniMaxH3ImageToVideo: node({ clip: "CLIP", vae: "VAE", prompt: S, width: I, height: I, length: I }, [COND, "LATENT"], { first_frame: "IMAGE" }),
    MiniMaxH3ReferenceToVideo: node(
      { clip: "CLIP", vae: "VAE", prompt: S, width: I, height: I, length: I, audio_vae: "VAE", ref_image_size: ["match", "original"] },
      [COND, "LATENT"],
      { "ref_images.ref_image_0": "IMAGE" },
    ),
    LTXVConditioning: node({ positive: COND, negative: COND, frame_rate: F }, [COND, COND]),
    LTXVPreprocess: node({ image: "IMAGE", img_compression: I }, ["IMAGE"]),
    LTXVImgToVideoInplace: node({ vae: "VAE", image: "IMAGE", latent: "LATENT", strength: F, bypass: B }, ["LATENT"]),
    YuE2GenerateMusic: node(
      {
        clip: "CLIP", style: S, lyrics: S, abc: S, seed: I, mode: ["full", "cot"], max_duration: F,
        temperature: F, top_p: F, top_k: I, repetition_penalty: F,
      },
      [COND, F],
    ),
    TextEncodeAceStepAudio: node({ clip: "CLIP", tags: S, lyrics: S, lyrics_strength: F }, [COND]),
    "TextEncodeAceStepAudio1.5": node(
      {
        clip: "CLIP", tags: S, lyrics: S, seed: I, bpm: I, duration: F, timesignature: ["2", "3", "4", "6"],
        language: ["en", "zh"], keyscale: ["C major"], generate_audio_codes: B, cfg_scale: F, temperature: F,
        top_p: F, top_k: I, min_p: F,
      },
      [COND],
    ),
    // Latents
    EmptyLTXVLatentVideo: node({ width: I, height: I, length: I, batch_size: I }, ["LATENT"]),
    LTXVEmptyLatentAudio: node({ frames_number: I, frame_rate: I, batch_size: I, audio_vae: "VAE" }, ["LATENT"]),
    LTXVConcatAVLatent: node({ video_latent: "LATENT", audio_latent: "LATENT" }, ["LATENT"]),
    LTXVSeparateAVLatent: node({ av_latent: "LATENT" }, ["LATENT", "LATENT"]),
    LTXVLatentUpsampler: node({ samples: "LATENT", upscale_model: "LATENT_UPSCALE_MODEL", vae: "VAE" }, ["LATENT"]),
    TrimVideoLatent: node({ samples: "LATENT", trim_amount: I }, ["LATENT"]),
    EmptyYuE2LatentAudio: node({ seconds: F, batch_size: I }, ["LATENT"]),
    EmptyAceStepLatentAudio: node({ seconds: F, batch_size: I }, ["LATENT"]),
    "EmptyAceStep1.5LatentAudio": node({ seconds: F, batch_size: I }, ["LATENT"]),
    // Model patches
    ModelSamplingSD3: node({ model: "MODEL", shift: F }, ["MODEL"]),
    VideoLinearCFGGuidance: node({ model: "MODEL", min_cfg: F }, ["MODEL"]),
    MiniMaxH3SigmaShift: node({ model: "MODEL", shift_video: F, shift_audio: F }, ["MODEL"]),
    BlockSparseAttention: node(
      {
        model: "MODEL", selection: ["vsa", "dense"], "selection.keep_percent": F, start_percent: F, end_percent: F,
        dense_blocks: S, min_tokens: I, extra_tokens: I, sink_conditioning: ["exact_kv_and_rows", "none"], verbose: B,
      },
      ["MODEL"],
    ),
    // Sampling
    KSampler: node({ ...sampling, positive: COND, negative: COND, latent_image: "LATENT", denoise: F }, ["LATENT"]),
    FramePackSampler: node(
      {
        model: "FramePackMODEL", positive: COND, negative: COND, start_latent: "LATENT", steps: I, use_teacache: B,
        teacache_rel_l1_thresh: F, cfg: F, guidance_scale: F, shift: F, seed: I, latent_window_size: I,
        total_second_length: F, gpu_memory_preservation: F, sampler: ["unipc_bh1", "unipc_bh2"],
      },
      ["LATENT"],
      { image_embeds: "CLIP_VISION_OUTPUT", end_latent: "LATENT", end_image_embeds: "CLIP_VISION_OUTPUT" },
    ),
    BasicGuider: node({ model: "MODEL", conditioning: COND }, ["GUIDER"]),
    LTXVDualCFGGuider: node({ model: "MODEL", positive: COND, negative: COND, video_cfg: F, audio_cfg: F }, ["GUIDER"]),
    BasicScheduler: node({ model: "MODEL", scheduler: ["simple", "normal"], steps: I, denoise: F }, ["SIGMAS"]),
    ManualSigmas: node({ sigmas: S }, ["SIGMAS"]),
    KSamplerSelect: node({ sampler_name: ["euler", "euler_ancestral", "res_multistep"] }, ["SAMPLER"]),
    RandomNoise: node({ noise_seed: I }, ["NOISE"]),
    SamplerCustomAdvanced: node(
      { noise: "NOISE", guider: "GUIDER", sampler: "SAMPLER", sigmas: "SIGMAS", latent_image: "LATENT" },
      ["LATENT", "LATENT"],
    ),
    // Decoding and saving
    VAEDecode: node({ samples: "LATENT", vae: "VAE" }, ["IMAGE"]),
    VAEDecodeTiled: node({ samples: "LATENT", vae: "VAE", tile_size: I, overlap: I, temporal_size: I, temporal_overlap: I }, ["IMAGE"]),
    VAEDecodeAudio: node({ samples: "LATENT", vae: "VAE" }, ["AUDIO"]),
    LTXVAudioVAEDecode: node({ samples: "LATENT", audio_vae: "VAE" }, ["AUDIO"]),
    CreateVideo: node({ images: "IMAGE", fps: F }, ["VIDEO"], { audio: "AUDIO" }),
    SaveVideo: node({ video: "VIDEO", filename_prefix: S, format: ["auto", "mp4"], codec: ["auto", "h264"] }, []),
    SaveImage: node({ images: "IMAGE", filename_prefix: S }, []),
    SaveAnimatedWEBP: node({ images: "IMAGE", filename_prefix: S, fps: F, lossless: B, quality: I, method: ["default", "fastest"] }, []),
    VHS_VideoCombine: node(
      { images: "IMAGE", frame_rate: F, loop_count: I, filename_prefix: S, format: ["image/gif", "video/h264-mp4"], pingpong: B, save_output: B },
      ["VHS_FILENAMES"],
      { audio: "AUDIO" },
    ),
    SaveAudioMP3: node({ audio: "AUDIO", filename_prefix: S, quality: ["V0", "128k", "320k"] }, []),
  };
}

/** A catalogue without the named classes. */
export function without(catalogue: NodeCatalogue, ...classes: string[]): NodeCatalogue {
  const out = { ...catalogue };
  for (const name of classes) delete out[name];
  return out;
}

/** The same catalogue with one class's input choices replaced. */
export function withChoices(catalogue: NodeCatalogue, classType: string, input: string, choices: string[]): NodeCatalogue {
  const info = catalogue[classType] as { input: { required: Record<string, unknown> } };
  return { ...catalogue, [classType]: { ...info, input: { ...info.input, required: { ...info.input.required, [input]: [choices] } } } };
}

/** The companion files every video family finds in its folders. */
export const FIXTURE_FOLDERS: Record<string, string[]> = {
  text_encoders: [
    "umt5_xxl_fp8_e4m3fn_scaled.safetensors",
    "clip_l.safetensors",
    "llava_llama3_fp8_scaled.safetensors",
    "qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors",
    "gemma4-12b-with-proj-ltx-2.5-comfy-int8-convrot.safetensors",
  ],
  vae: [
    "wan_2.1_vae.safetensors",
    "wan2.2_vae.safetensors",
    "hunyuan_video_vae_bf16.safetensors",
    "minimax_h3_video_vae_int8_convrot.safetensors",
    "minimax_h3_audio_vae_fp32.safetensors",
    "ltx-2.5-video-vae-bf16.safetensors",
    "ltx-2.5-audio-vae-bf16.safetensors",
  ],
  clip_vision: ["sigclip_vision_patch14_384.safetensors"],
  audio_encoders: ["wav2vec2_large_english_fp16.safetensors"],
};
