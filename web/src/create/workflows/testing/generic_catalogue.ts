// Test support: a small ComfyUI node catalogue ("object_info" shape) with the
// classes the generic image and video graph and the background-removal graph
// name, their declared inputs and outputs, and the model files of a scenario.
import type { NodeCatalogue } from "../../../comfy/models";
import { B, COND, F, I, S, node } from "./declare_node";


export interface ScenarioFiles {
  checkpoints?: string[];
  unets?: string[];
  ggufUnets?: string[];
  vaes?: string[];
  textEncoders?: string[];
  loras?: string[];
  motionModels?: string[];
  clipTypes?: string[];
}

export interface Scenario extends ScenarioFiles {
  /** Classes this ComfyUI lacks. */
  without?: string[];
}

const CLIP_TYPES = ["stable_diffusion", "sdxl", "flux", "flux2", "krea2", "qwen_image", "chroma", "lumina2", "wan", "ltxv", "mochi", "cosmos"];
const latent = { width: I, height: I, batch_size: I };
const videoLatent = { width: I, height: I, length: I, batch_size: I };
const i2v = { positive: COND, negative: COND, vae: "VAE", width: I, height: I, length: I, batch_size: I };
const qwenImages = Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`images.image_${i + 1}`, "IMAGE"]));

export function scenarioCatalogue(scenario: Scenario = {}): NodeCatalogue {
  const f = scenario;
  const all: NodeCatalogue = {
    CheckpointLoaderSimple: node({ ckpt_name: f.checkpoints ?? [] }, ["MODEL", "CLIP", "VAE"]),
    UNETLoader: node({ unet_name: f.unets ?? [], weight_dtype: ["default", "fp8_e4m3fn"] }, ["MODEL"]),
    UnetLoaderGGUF: node({ unet_name: f.ggufUnets ?? [] }, ["MODEL"]),
    CLIPLoader: node({ clip_name: f.textEncoders ?? [], type: f.clipTypes ?? CLIP_TYPES }, ["CLIP"], { device: ["default", "cpu"] }),
    DualCLIPLoader: node({ clip_name1: f.textEncoders ?? [], clip_name2: f.textEncoders ?? [], type: ["sdxl", "flux"] }, ["CLIP"], {
      device: ["default", "cpu"],
    }),
    TripleCLIPLoader: node({ clip_name1: f.textEncoders ?? [], clip_name2: f.textEncoders ?? [], clip_name3: f.textEncoders ?? [] }, ["CLIP"]),
    QuadrupleCLIPLoader: node(
      { clip_name1: f.textEncoders ?? [], clip_name2: f.textEncoders ?? [], clip_name3: f.textEncoders ?? [], clip_name4: f.textEncoders ?? [] },
      ["CLIP"],
    ),
    VAELoader: node({ vae_name: f.vaes ?? [] }, ["VAE"]),
    LoraLoader: node(
      { model: "MODEL", clip: "CLIP", lora_name: f.loras ?? [], strength_model: F, strength_clip: F },
      ["MODEL", "CLIP"],
    ),
    CLIPSetLastLayer: node({ clip: "CLIP", stop_at_clip_layer: I }, ["CLIP"]),
    ADE_LoadAnimateDiffModel: node({ model_name: f.motionModels ?? [] }, ["MOTION_MODEL_ADE"]),
    ADE_ApplyAnimateDiffModelSimple: node({ motion_model: "MOTION_MODEL_ADE" }, ["M_MODELS"]),
    ADE_UseEvolvedSampling: node({ model: "MODEL", beta_schedule: ["autoselect", "linear"] }, ["MODEL"], { m_models: "M_MODELS" }),
    CLIPTextEncode: node({ text: S, clip: "CLIP" }, [COND]),
    ConditioningZeroOut: node({ conditioning: COND }, [COND]),
    TextEncodeQwenImage21: node({ clip: "CLIP", prompt: S, negative_prompt: S, resolution: I }, [COND, COND, "LATENT"], {
      vae: "VAE",
      ...qwenImages,
    }),
    TextEncodeQwenImageEditPlus: node({ clip: "CLIP", prompt: S }, [COND], { vae: "VAE", image1: "IMAGE", image2: "IMAGE", image3: "IMAGE" }),
    FluxKontextImageScale: node({ image: "IMAGE" }, ["IMAGE"]),
    EmptyLatentImage: node(latent, ["LATENT"]),
    EmptySD3LatentImage: node(latent, ["LATENT"]),
    EmptyFlux2LatentImage: node(latent, ["LATENT"]),
    EmptyHunyuanLatentVideo: node(videoLatent, ["LATENT"]),
    EmptyMochiLatentVideo: node(videoLatent, ["LATENT"]),
    EmptyCosmosLatentVideo: node(videoLatent, ["LATENT"]),
    EmptyLTXVLatentVideo: node(videoLatent, ["LATENT"]),
    LoadImage: node({ image: [] }, ["IMAGE", "MASK"]),
    LoadImageMask: node({ image: [], channel: ["alpha", "red", "green", "blue"] }, ["MASK"]),
    VAEEncode: node({ pixels: "IMAGE", vae: "VAE" }, ["LATENT"]),
    VAEEncodeForInpaint: node({ pixels: "IMAGE", vae: "VAE", mask: "MASK", grow_mask_by: I }, ["LATENT"]),
    InpaintModelConditioning: node(
      { positive: COND, negative: COND, vae: "VAE", pixels: "IMAGE", mask: "MASK", noise_mask: B },
      [COND, COND, "LATENT"],
    ),
    WanImageToVideo: node(i2v, [COND, COND, "LATENT"], { clip_vision_output: "CLIP_VISION_OUTPUT", start_image: "IMAGE" }),
    LTXVImgToVideo: {
      input: {
        required: { ...node({ ...i2v, image: "IMAGE" }, []).input.required, strength: [F, { default: 1 }], mode: [["fast", "full"]] },
        optional: {},
      },
      output: [COND, COND, "LATENT"],
    },
    ModelSamplingAuraFlow: node({ model: "MODEL", shift: F }, ["MODEL"]),
    ModelSamplingSD3: node({ model: "MODEL", shift: F }, ["MODEL"]),
    CFGNorm: node({ model: "MODEL", strength: F }, ["MODEL"]),
    KSampler: node(
      {
        model: "MODEL",
        seed: I,
        steps: I,
        cfg: F,
        sampler_name: ["euler", "dpmpp_2m"],
        scheduler: ["normal", "karras", "simple"],
        positive: COND,
        negative: COND,
        latent_image: "LATENT",
        denoise: F,
      },
      ["LATENT"],
    ),
    VAEDecode: node({ samples: "LATENT", vae: "VAE" }, ["IMAGE"]),
    VAEDecodeTiled: node({ samples: "LATENT", vae: "VAE", tile_size: I, overlap: I, temporal_size: I, temporal_overlap: I }, ["IMAGE"]),
    SaveImage: node({ images: "IMAGE", filename_prefix: S }, []),
    SaveAnimatedWEBP: node({ images: "IMAGE", filename_prefix: S, fps: F, lossless: B, quality: I, method: ["default", "fastest"] }, []),
    VHS_VideoCombine: node(
      { images: "IMAGE", frame_rate: F, loop_count: I, filename_prefix: S, format: ["image/gif", "video/h264-mp4"], pingpong: B, save_output: B },
      ["VHS_FILENAMES"],
    ),
    RMBG: {
      input: {
        required: {
          image: ["IMAGE"],
          model: [["RMBG-2.0", "INSPYRENET"]],
          sensitivity: [F, { default: 1 }],
          process_res: [I, { default: 1024 }],
        },
        optional: {
          background: [["Color", "Alpha"], { default: "Color" }],
          background_color: ["COLORCODE", { default: "#222222" }],
          invert_output: [B, {}],
          mask_blur: [I, {}],
          label: [S, {}],
          extra: ["MYSTERY"],
        },
      },
      output: ["IMAGE", "MASK", "IMAGE"],
    },
  };
  for (const name of scenario.without ?? []) delete all[name];
  return all;
}

/** The folder lists the model finders read, drawn from the same scenario. */
export function scenarioFolders(scenario: ScenarioFiles): Record<string, string[]> {
  return {
    checkpoints: scenario.checkpoints ?? [],
    diffusion_models: [...(scenario.unets ?? []), ...(scenario.ggufUnets ?? [])],
    vae: scenario.vaes ?? [],
    text_encoders: scenario.textEncoders ?? [],
    loras: scenario.loras ?? [],
  };
}
