// Model types of ComfyUI files: a file name is all ComfyUI tells us, so the
// type comes from ordered name rules (first rule wins). Also the generation
// defaults of each type and the folder of each inventory source.

export const IMAGE_MODEL_TYPES = [
  "sd15",
  "sdxl",
  "flux",
  "flux2",
  "krea2",
  "zimage",
  "ernie_image",
  "qwenimage",
  "qwenimage1",
  "chroma",
  "hidream",
  "sd3",
  "lumina2",
  "unknown",
] as const;

export const VIDEO_MODEL_TYPES = [
  "wan",
  "wan22",
  "hunyuan",
  "ltx",
  "ltx25",
  "minimaxh3",
  "mochi",
  "cosmos",
  "cogvideo",
  "svd",
  "framepack",
  "pyramidflow",
  "allegro",
] as const;

export const WAN_ADDON_TYPES = ["wans2v", "wananimate", "wanvace"] as const;
export const MUSIC_MODEL_TYPES = ["ace", "yue2"] as const;

export type ImageModelType = (typeof IMAGE_MODEL_TYPES)[number];
export type VideoModelType = (typeof VIDEO_MODEL_TYPES)[number];
export type WanAddonType = (typeof WAN_ADDON_TYPES)[number];
export type MusicModelType = (typeof MUSIC_MODEL_TYPES)[number];
export type ModelType = ImageModelType | VideoModelType | WanAddonType | "animatediff" | MusicModelType;

export type ModelSource =
  | "checkpoint"
  | "diffusion_model"
  | "motion_module"
  | "lora"
  | "vae"
  | "text_encoder"
  | "clip_vision"
  | "controlnet"
  | "upscale_model"
  | "embedding"
  | "style_model";

export const ANIMATEDIFF_SUBFOLDER = "custom_nodes/ComfyUI-AnimateDiff-Evolved/models";

const SOURCE_FOLDERS: Record<ModelSource, string> = {
  checkpoint: "checkpoints",
  diffusion_model: "diffusion_models",
  motion_module: ANIMATEDIFF_SUBFOLDER,
  lora: "loras",
  vae: "vae",
  text_encoder: "text_encoders",
  clip_vision: "clip_vision",
  controlnet: "controlnet",
  upscale_model: "upscale_models",
  embedding: "embeddings",
  style_model: "style_models",
};

export const ADDON_SOURCES: readonly ModelSource[] = [
  "lora",
  "vae",
  "text_encoder",
  "clip_vision",
  "controlnet",
  "upscale_model",
  "style_model",
  "embedding",
];

export const INSTALLED_ADDON_SUBFOLDERS: readonly string[] = ADDON_SOURCES.map((s) => SOURCE_FOLDERS[s]);

export function subfolderForSource(source: ModelSource): string {
  return SOURCE_FOLDERS[source];
}

export interface ModelParts {
  textEncoder: boolean;
  vae: boolean;
}

export interface InventoryRow {
  name: string;
  type: ModelType;
  source: ModelSource;
  parts?: ModelParts;
}

export interface GenerationDefaults {
  steps: number;
  cfg: number;
  sampler: string;
  scheduler: string;
  width: number;
  height: number;
  frames: number;
  fps: number;
}

function d(
  steps: number,
  cfg: number,
  sampler: string,
  scheduler: string,
  width: number,
  height: number,
  frames = 1,
  fps = 1,
): GenerationDefaults {
  return { steps, cfg, sampler, scheduler, width, height, frames, fps };
}

export const MODEL_TYPE_DEFAULTS: Readonly<Record<ModelType | "animatediff_lightning", GenerationDefaults>> = {
  sd15: d(25, 7, "euler_ancestral", "normal", 512, 512),
  sdxl: d(25, 7, "dpmpp_2m", "karras", 1024, 1024),
  flux: d(20, 1, "euler", "simple", 1024, 1024),
  flux2: d(20, 1, "euler", "simple", 1024, 1024),
  krea2: d(8, 1, "euler", "beta", 1024, 1024),
  zimage: d(12, 3.5, "euler", "simple", 1024, 1024),
  qwenimage: d(25, 1, "euler", "simple", 1024, 1024),
  qwenimage1: d(20, 4, "euler", "simple", 1328, 1328),
  chroma: d(26, 3.5, "euler", "beta", 1024, 1024),
  hidream: d(16, 1, "lcm", "normal", 1024, 1024),
  sd3: d(20, 4, "euler", "sgm_uniform", 1024, 1024),
  lumina2: d(25, 4, "res_multistep", "simple", 1024, 1024),
  ernie_image: d(8, 1, "euler", "simple", 1024, 1024),
  unknown: d(25, 7, "euler", "normal", 1024, 1024),
  wan: d(30, 6, "euler", "normal", 832, 480, 81, 16),
  wan22: d(30, 5, "euler", "simple", 1024, 576, 49, 24),
  hunyuan: d(30, 6, "euler", "normal", 848, 480, 45, 24),
  ltx: d(20, 3, "euler", "normal", 768, 512, 97, 24),
  ltx25: d(8, 1, "euler_ancestral", "simple", 1280, 704, 121, 24),
  minimaxh3: d(20, 1, "res_multistep", "simple", 1344, 768, 124, 24),
  mochi: d(30, 4.5, "euler", "normal", 848, 480, 84, 24),
  cosmos: d(35, 7, "euler", "normal", 1024, 1024, 121, 24),
  cogvideo: d(50, 6, "euler_ancestral", "normal", 480, 480, 49, 8),
  svd: d(20, 2.5, "euler", "karras", 576, 1024, 25, 6),
  framepack: d(25, 7, "euler", "normal", 640, 480, 49, 24),
  pyramidflow: d(20, 7, "euler", "normal", 768, 1280, 16, 8),
  allegro: d(100, 7.5, "euler", "normal", 720, 1280, 88, 15),
  animatediff: d(20, 7.5, "euler_ancestral", "normal", 512, 512, 16, 8),
  animatediff_lightning: d(4, 1, "euler", "sgm_uniform", 512, 512, 16, 8),
  ace: d(50, 5, "euler", "simple", 1024, 1024),
  yue2: d(32, 1, "dpm_2", "sgm_uniform", 1024, 1024),
  wans2v: d(20, 6, "euler", "simple", 832, 480, 77, 16),
  wananimate: d(20, 5, "euler", "simple", 832, 480, 77, 16),
  wanvace: d(25, 5, "euler", "simple", 832, 480, 81, 16),
};

export interface SamplingChoice {
  steps: number;
  cfg: number;
  sampler: string;
  scheduler: string;
}

// HiDream ships "full", "dev" and "fast" editions that want very different
// sampling; only the file name tells them apart.
export function hidreamSampling(name: string): SamplingChoice {
  const n = name.toLowerCase();
  if (n.includes("full")) return { steps: 50, cfg: 5, sampler: "uni_pc", scheduler: "simple" };
  if (n.includes("dev")) return { steps: 28, cfg: 1, sampler: "lcm", scheduler: "normal" };
  const row = MODEL_TYPE_DEFAULTS.hidream;
  return { steps: row.steps, cfg: row.cfg, sampler: row.sampler, scheduler: row.scheduler };
}

const SDXL_NAME_HINTS = [
  "juggernaut",
  "realvis",
  "animagine",
  "pony",
  "illustrious",
  "noobai",
  "proteus",
  "copax",
  "zavychroma",
  "epicrealism",
];
const SD15_NAME_HINTS = ["realisticvision", "deliberate", "revanimated", "dreamshaper", "absolutereality"];

const has = (n: string, ...words: string[]) => words.some((w) => n.includes(w));

export const isWan22Name = (n: string) => has(n.toLowerCase(), "wan2.2", "wan2_2", "wan22");
export const isMiniMaxH3Name = (n: string) => has(n.toLowerCase(), "minimax_h3", "minimaxh3", "minimax-h3", "fasth3");
export const isLtx25File = (name: string) => /ltx[-_. ]*2[-_. ]?5/.test(name.toLowerCase());

function stem(n: string): string {
  return n.replace(/\.[a-z0-9]+$/, "");
}

export function classifyModel(name: string): ModelType {
  const n = name.toLowerCase();
  if (n.includes("vace")) return "wanvace";
  if (n.includes("s2v")) return "wans2v";
  if (n.includes("animate") && n.includes("wan") && !n.includes("animatediff")) return "wananimate";
  if (n.includes("animatediff")) return "animatediff";
  if (has(n, "ace_step", "ace-step", "acestep")) return "ace";
  if (/(?<![a-z0-9])yue[-_. ]?2/.test(n)) return "yue2";
  if (n.includes("rapid") && n.includes("aio")) return "wan";
  if (isMiniMaxH3Name(n)) return "minimaxh3";
  if (n.includes("cogvideo")) return "cogvideo";
  if (n.includes("framepack")) return "framepack";
  if (n.includes("mochi")) return "mochi";
  if (n.includes("cosmos")) return "cosmos";
  if (n.includes("allegro")) return "allegro";
  if (has(n, "svd", "stable-video-diffusion")) return "svd";
  if (n.includes("pyramid") && has(n, "flow", "dit")) return "pyramidflow";
  if (n.includes("ti2v") || isWan22Name(n)) return "wan22";
  if (n.includes("wan")) return "wan";
  if (n.includes("hunyuan")) return "hunyuan";
  if (isLtx25File(n)) return "ltx25";
  if (n.includes("ltx")) return "ltx";
  if (has(n, "ernie-image", "ernie_image")) return "ernie_image";
  // ComfyUI's own Qwen-Image files use "_" where the model's name has "-".
  const qwenImage = /qwen[-_]image/.test(n);
  if ((qwenImage && /2[._]1/.test(n)) || /(?<![a-z0-9])noct[-_. ]?q/.test(n)) return "qwenimage";
  if ((qwenImage || n.includes("firered_image_edit")) && !n.includes("vae")) return "qwenimage1";
  if (/(?<![a-z])chroma/.test(n)) return "chroma";
  if (n.includes("hidream")) return "hidream";
  if (/(?<![a-z0-9])(sd3|stable-diffusion-3)/.test(n)) return "sd3";
  if (has(n, "lumina", "netayume")) return "lumina2";
  if (has(n, "z_image", "z-image", "zimage")) return "zimage";
  if (has(n, "flux-2", "flux2")) return "flux2";
  if (n.includes("flux")) return "flux";
  if (n.includes("krea")) return "krea2";
  if (has(n, "sdxl", "sd_xl")) return "sdxl";
  if (has(n, "sd15", "sd_1", "v1-5", "sd1.5")) return "sd15";
  if (/[-_. ]xl(?=[-_. ]|$)/.test(n) || stem(n).endsWith("xl")) return "sdxl";
  if (has(n, ...SDXL_NAME_HINTS)) return "sdxl";
  if (has(n, ...SD15_NAME_HINTS)) return "sd15";
  if (has(n, "1.5", "v1_5")) return "sd15";
  return "unknown";
}

export function isImageModelType(type: string): type is ImageModelType {
  return (IMAGE_MODEL_TYPES as readonly string[]).includes(type);
}

export function isVideoModelType(type: string): type is VideoModelType {
  return (VIDEO_MODEL_TYPES as readonly string[]).includes(type);
}

export function isMusicModelType(type: string): type is MusicModelType {
  return (MUSIC_MODEL_TYPES as readonly string[]).includes(type);
}

// Video types that count as installed video models, Wan add-ons included.
export function isInstalledVideoType(type: string): boolean {
  return isVideoModelType(type) || (WAN_ADDON_TYPES as readonly string[]).includes(type);
}

const VIDEO_EXTENSIONS = [".mp4", ".webm", ".mov", ".mkv", ".avi", ".gif"];
const AUDIO_EXTENSIONS = [".wav", ".mp3", ".flac", ".ogg", ".m4a", ".opus"];

export type GalleryFileType = "image" | "video" | "audio";

// Which gallery an output file belongs in. Without the run's kind the
// extension decides alone; with it, sound files are audio and every other
// file takes the run's kind, so an animated WebP of a video run stays a video.
export function galleryTypeForFile(name: string, kind?: GalleryFileType): GalleryFileType {
  const n = name.toLowerCase();
  if (AUDIO_EXTENSIONS.some((e) => n.endsWith(e))) return "audio";
  if (kind) return kind;
  if (VIDEO_EXTENSIONS.some((e) => n.endsWith(e))) return "video";
  return "image";
}
