// The rules of the train tab: limits, captions, the texts that depend on the
// photos, the card and the trainer folder.
import type { CreateBackend, MediaInput, TrainVramPreset } from "../store/types";

export const EXAMPLE_TRIGGER = "zelvora";
export const TRAINER_SAMPLE_FOLDER = "/mnt/data/Velto AI Trainer";
export const MIN_TRAIN_PHOTOS = 4;
export const PHOTO_LIMIT: Record<CreateBackend, number> = { local: 100, cloud: 30 };
export const CAPTION_LIMIT = 200;

export const STEP_PRESETS = [
  { label: "Quick", steps: 400 },
  { label: "Standard", steps: 1200 },
  { label: "Thorough", steps: 2400 },
] as const;

export const VRAM_PRESETS: { value: TrainVramPreset; label: string }[] = [
  { value: "standard", label: "Normal" },
  { value: "low-vram", label: "Low VRAM" },
];

export const stepPresetLabel = (preset: { label: string; steps: number }) => `${preset.label}, ${preset.steps} steps`;

export const NO_TRIGGER_TEXT = `Pick a trigger word first, e.g. ${EXAMPLE_TRIGGER}. It becomes the token that summons your character.`;
export const PHOTOS_LOST_TEXT = "Your photos did not survive the app restart. Re-add them, then train.";
export const tooFewPhotosText = (limit: number) => `Add at least ${MIN_TRAIN_PHOTOS} photos of your character first (up to ${limit}).`;

/** A trigger word as typed: no white space, at most 30 characters. */
export function cleanTriggerWord(text: string): string {
  return text.replace(/\s+/g, "").slice(0, 30);
}

/** A user's caption: single blanks, trimmed, 200 characters, no trailing blanks, commas, periods or semicolons. */
export function cleanCaption(text: string): string {
  return text
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, CAPTION_LIMIT)
    .replace(/[\s,.;]+$/, "");
}

/** The caption staged with a photo. */
export function trainingCaption(trigger: string, caption = ""): string {
  const own = cleanCaption(caption);
  return `${trigger}, a photo of ${trigger}${own ? `, ${own}` : ""}`;
}

/** A photo still holds its bytes (after an app restart the list is kept, the data is not). */
export function hasPhotoData(photo: MediaInput): boolean {
  if (photo.blob) return photo.blob.size > 0;
  return photo.url.startsWith("data:");
}

/** Why a training run cannot start with these photos, or null. */
export function trainPhotoProblem(trigger: string, photos: readonly MediaInput[], limit: number): string | null {
  if (!trigger.trim()) return NO_TRIGGER_TEXT;
  const usable = photos.filter(hasPhotoData).length;
  if (usable >= MIN_TRAIN_PHOTOS) return null;
  return photos.length > usable ? PHOTOS_LOST_TEXT : tooFewPhotosText(limit);
}

const LOW_VRAM_FLOOR_MB = 7680;
const NORMAL_FLOOR_MB = 11264;

function gbText(mb: number): string {
  const gb = Math.round((mb / 1024) * 10) / 10;
  return `${Number.isInteger(gb) ? gb.toFixed(0) : gb.toFixed(1)} GB`;
}

export const LOW_VRAM_NOTE =
  "Low VRAM trains at 512 px and keeps most of the model in system memory. Each step takes clearly longer than Normal, and fine detail comes out softer. Needs about 8 GB on the card.";

/** Advice about the card for local training, or null when it is big enough (or unknown). */
export function cardAdvice(vramMb: number, preset: TrainVramPreset): { text: string; offerLowVram: boolean } | null {
  if (!(vramMb > 0)) return null;
  if (vramMb < LOW_VRAM_FLOOR_MB) {
    return {
      text: `This card has ${gbText(vramMb)}, less than local training needs even with Low VRAM (about 8 GB). Cloud mode trains the same character without this limit.`,
      offerLowVram: false,
    };
  }
  if (preset === "standard" && vramMb < NORMAL_FLOOR_MB) {
    return {
      text: `This card has ${gbText(vramMb)}. Normal training needs ${gbText(NORMAL_FLOOR_MB)}, Low VRAM is made for cards like this one.`,
      offerLowVram: true,
    };
  }
  return null;
}

const BASE_FOLDER_NOTE = "Base model downloads always go to your configured model folder (Settings, ComfyUI), not here.";

export interface FolderField {
  /** What the field holds now. */
  value: string;
  /** The trainer folder was set by the user before. */
  customized: boolean;
  /** The folder the trainer reports as its root. */
  root: string;
  /** The folder offered because the model folder is on another drive. */
  suggested: string | null;
}

/** The help line under the trainer folder field. */
export function folderHelpText(field: FolderField): string {
  const path = field.value.trim();
  if (!path && field.customized) {
    return `Leaving this empty and pressing Set up trainer installs to your app data folder instead. Files already at ${field.root} are kept, not deleted. ${BASE_FOLDER_NOTE}`;
  }
  if (path && field.suggested && path === field.suggested) {
    return `Installs to ${path}. Your model folder is on another drive, so we suggest this folder too. Clear this field to use the app data folder instead. ${BASE_FOLDER_NOTE}`;
  }
  if (!path) return `Installs to your app data folder by default. Set a path above to use another drive. ${BASE_FOLDER_NOTE}`;
  const back = field.customized ? "Clear this field to go back to the app data folder." : "Clear this field to use the app data folder instead.";
  return `Installs to ${path}. ${back} ${BASE_FOLDER_NOTE}`;
}

/** A rough time for a local run: seconds per step by preset. */
export function trainingTimeText(steps: number, preset: TrainVramPreset): string {
  const minutes = Math.max(1, Math.round((steps * (preset === "low-vram" ? 4 : 1.5)) / 60));
  if (minutes < 90) return `about ${minutes} minutes`;
  return `about ${Math.round(minutes / 6) / 10} hours`;
}

export const trainHintText = (time: string) =>
  `Runs on your GPU and takes a while (${time}). The local chat model pauses for the run. The character lands in your local LoRAs.`;

export function photoCountText(count: number, backend: CreateBackend): string {
  const need = count < MIN_TRAIN_PHOTOS ? `, need at least ${MIN_TRAIN_PHOTOS}` : "";
  return backend === "cloud" ? `${count}/${PHOTO_LIMIT.cloud} photos added${need}` : `${count}/${PHOTO_LIMIT.local} photos${need}`;
}

export function trainFooterText(backend: CreateBackend, mac: boolean): string {
  if (backend === "cloud") return "Training runs in the cloud and lands the character on your shelf.";
  if (mac) return "Training runs on this Mac and lands the character in the Mac's LoRA folder.";
  return "Training runs on your GPU and lands the character in your local LoRAs.";
}
