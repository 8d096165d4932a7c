// How a gallery item (a finished image, clip or sound from any engine) is
// titled, explained and saved.
import type { GalleryItem } from "../create_store";

export const OPERATION_TITLES: Readonly<Record<string, string>> = {
  removebg: "Background removed",
  upscale: "Upscaled",
  eraser: "Object erased",
  extend: "Extended clip",
  motion: "Motion transfer",
  lipsync: "Talking character",
  "lora-train": "Character trained",
};

const KIND_WORDS: Readonly<Record<string, string>> = { image: "Image", video: "Clip", audio: "Audio" };

/** The display label of a model id; the Create view passes the cloud catalogue's. */
export type ModelLabel = (id: string) => string;

// Intents whose prompt is a fixed instruction rather than the user's words.
const NO_PROMPT_INTENTS = new Set(["removebg", "upscale", "eraser", "lipsync", "motion"]);

const text = (value: unknown): string => (typeof value === "string" ? value.trim() : "");

export function galleryTitle(item: GalleryItem, modelLabel: ModelLabel = (id) => id): string {
  const label = text(item.label);
  // A tool's fixed instruction ("upscale") is no title.
  const prompt = item.type !== "audio" && NO_PROMPT_INTENTS.has(text(item.intent)) ? "" : text(item.prompt);
  if (label && prompt) return label === prompt ? label : `${label} · ${prompt}`;
  if (prompt) return prompt;
  if (label) return label;
  const model = text(item.model);
  const shown = model ? modelLabel(model) : "";
  const operation = OPERATION_TITLES[text(item.intent)];
  if (operation) return shown && shown !== model ? `${operation} · ${shown}` : operation;
  const kind = KIND_WORDS[item.type] ?? "Image";
  return shown ? `${kind} · ${shown}` : kind;
}

export function galleryShortTitle(item: GalleryItem, length = 40, modelLabel?: ModelLabel): string {
  const title = galleryTitle(item, modelLabel);
  return title.length <= length ? title : `${title.slice(0, length).trimEnd()}…`;
}

const MEDIA_EXTENSIONS: readonly [RegExp, string][] = [
  [/png/, "png"],
  [/jpe?g/, "jpg"],
  [/webp/, "webp"],
  [/mp4/, "mp4"],
  [/webm/, "webm"],
  [/mpeg|mp3/, "mp3"],
  [/wav/, "wav"],
  [/ogg/, "ogg"],
];

export function mediaExtension(mediaType: string, kind: string): string {
  const type = mediaType.toLowerCase();
  for (const [pattern, extension] of MEDIA_EXTENSIONS) if (pattern.test(type)) return extension;
  return kind === "video" ? "mp4" : kind === "audio" ? "mp3" : "png";
}

const NO_NEGATIVE_INTENTS = new Set(["removebg", "upscale", "eraser", "music", "lipsync", "extend", "motion"]);
const TOOL_INTENTS = new Set(["removebg", "upscale", "eraser"]);
const NO_SETTINGS_INTENTS = NO_NEGATIVE_INTENTS;

export function shownPrompt(item: GalleryItem): string {
  const prompt = text(item.prompt);
  if (item.type !== "audio" && NO_PROMPT_INTENTS.has(text(item.intent))) return "";
  return prompt === text(item.label) ? "" : prompt;
}

export function shownNegativePrompt(item: GalleryItem): string {
  if (item.type === "audio" || NO_NEGATIVE_INTENTS.has(text(item.intent))) return "";
  return text(item.negativePrompt);
}

const positive = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value > 0;

export function modelFileLabel(name: string): string {
  return name.replace(/\.(safetensors|ckpt|pt|gguf)$/i, "").replace(/_/g, " ");
}

/** The settings rows of an item, in the order shown. */
export function promptSettings(item: GalleryItem): [string, string][] {
  const intent = text(item.intent);
  const rows: [string, string][] = [];
  const model = text(TOOL_INTENTS.has(intent) ? item.toolModel : item.model);
  if (model) rows.push(["Model", modelFileLabel(model)]);
  if (item.type === "audio") {
    if (positive(item.seed)) rows.push(["Seed", String(item.seed)]);
    return rows;
  }
  if (!NO_SETTINGS_INTENTS.has(intent)) {
    if (positive(item.steps)) rows.push(["Steps", String(item.steps)]);
    if (positive(item.cfgScale)) rows.push(["CFG", String(Math.round(item.cfgScale * 100) / 100)]);
    if (positive(item.steps) && text(item.sampler)) rows.push(["Sampler", text(item.sampler)]);
  }
  const seed = item.seed;
  if (!TOOL_INTENTS.has(intent) && typeof seed === "number" && Number.isFinite(seed) && (seed > 0 || positive(item.steps))) {
    rows.push(["Seed", String(seed)]);
  }
  if (positive(item.width) && positive(item.height)) rows.push(["Size", `${item.width}×${item.height}`]);
  return rows;
}

export function galleryPromptText(item: GalleryItem): string {
  const lines: string[] = [];
  const prompt = shownPrompt(item);
  const negative = shownNegativePrompt(item);
  if (prompt) lines.push(`Prompt: ${prompt}`);
  if (negative) lines.push(`Negative prompt: ${negative}`);
  for (const [name, value] of promptSettings(item)) lines.push(`${name}: ${value}`);
  return lines.join("\n");
}
