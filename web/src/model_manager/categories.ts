// The Model Manager's categories and which one a model file belongs to: chat
// models (the built-in engine's GGUF files, Ollama's and LM Studio's models),
// image, video and music models, voices, and the ComfyUI components a model
// needs beside it (VAEs, text encoders, CLIP vision and audio encoders,
// upscalers, LoRAs).
import { classifyModel, isImageModelType, isMusicModelType } from "../comfy/models/types";

export type CategoryId = "chat" | "image" | "video" | "music" | "voice" | "components";

export const CATEGORIES: readonly { id: CategoryId; label: string }[] = [
  { id: "chat", label: "Chat" },
  { id: "image", label: "Image" },
  { id: "video", label: "Video" },
  { id: "music", label: "Music" },
  { id: "voice", label: "Voice" },
  { id: "components", label: "Components" },
];

export function categoryLabel(id: CategoryId): string {
  return CATEGORIES.find((c) => c.id === id)?.label ?? id;
}

export function isCategoryId(value: unknown): value is CategoryId {
  return typeof value === "string" && CATEGORIES.some((c) => c.id === value);
}

// ComfyUI folders that hold components, with the label a row shows.
export const COMPONENT_FOLDERS: Readonly<Record<string, string>> = {
  vae: "VAE",
  text_encoders: "Text encoder",
  clip: "Text encoder",
  clip_vision: "CLIP vision",
  audio_encoders: "Audio encoder",
  upscale_models: "Upscaler",
  latent_upscale_models: "Upscaler",
  loras: "LoRA",
};

// ComfyUI folders that hold main models, judged by file name.
export const MAIN_MODEL_FOLDERS: readonly string[] = ["checkpoints", "diffusion_models", "unet", "unet_gguf"];

// The category of a file in a ComfyUI model folder; null for folders the
// Model Manager does not show.
export function categoryOfComfyFile(folder: string, filename: string): CategoryId | null {
  if (folder in COMPONENT_FOLDERS) return "components";
  if (!MAIN_MODEL_FOLDERS.includes(folder)) return null;
  const type = classifyModel(filename);
  if (isMusicModelType(type)) return "music";
  if (isImageModelType(type)) return "image";
  return "video";
}

// A label for a component file's kind, or null outside the component folders.
export function componentKind(folder: string): string | null {
  return COMPONENT_FOLDERS[folder] ?? null;
}
