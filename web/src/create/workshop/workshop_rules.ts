// The preset workshop's rules that need no screen: which fields are main,
// how an input is uploaded, what the price line and the clock say.
import type { UploadRole } from "../../cloud";

export const MAIN_FIELDS: ReadonlySet<string> = new Set([
  "duration", "resolution", "target_resolution", "target_megapixels", "upscale_factor", "music_length_ms", "voice",
  "voice_id", "avatar", "language", "emotion", "preset", "horizontal_angle", "vertical_angle", "distance", "order",
]);

export const WORKSHOP_TEXTS = {
  inputsAndSettings: "INPUTS & SETTINGS",
  removeInput: "Remove input",
  advancedOpen: "− Advanced settings",
  advancedClosed: "+ Advanced settings",
  promptIdea: "+ Prompt idea",
  visualStyle: "Choose a visual style…",
  cloud: "Cloud",
  generate: "Generate",
  cancel: "Cancel",
  tryAgain: "Try again",
  nextStep: "Next step",
  done: "Done",
  startOver: "Start over",
  creating: "Creating your result…",
  saved: "Saved to your gallery",
  billing: "Each step is billed separately · Results stay in your gallery",
  checking: "Checking…",
  uploadToPrice: "Upload media to calculate price",
  noPrice: "No price is available for this model yet.",
  priceChanged: "The price changed. Review the new price before starting.",
  resultMissing: "Result is not available",
  resultLoadFailed: "Could not load the previous result",
  orGalleryClip: "Or use a gallery clip…",
  sourceClip: "Source clip",
  chooseFromGallery: "Choose from your gallery",
  negativePrompt: "Negative prompt",
  negativePlaceholder: "Details to avoid…",
  voiceDescription: "Voice description",
  voiceDescriptionPlaceholder: "A calm low voice, slight rasp…",
} as const;

export const PROMPT_MAX_CHARS = 4000;
export const PRICE_TYPING_QUIET_MS = 1800;
export const PRICE_SETTLE_MS = 650;
export const WORKSHOP_POLL_MS = 125 * 60_000;

export function priceChangedToText(credits: number): string {
  return `The price changed to ${credits.toLocaleString("en-US")} credits. Review it and start again.`;
}

export function generationFailedText(status: string): string {
  return `Generation ${status}. Completed earlier steps remain in your gallery.`;
}

/** The Create store's intent while a step of this role and kind runs. */
export function intentForRole(role: string, kind: string): string {
  if (role === "extend" || role === "animate" || role === "motion" || role === "edit") return role;
  if (role === "talking" || role === "duo") return "lipsync";
  if (kind === "audio") return "music";
  if (kind === "video") return "video";
  return "image";
}

export function uploadRoleFor(param: string): UploadRole {
  if (param === "image_paths") return "source";
  if (param === "mask_path") return "mask";
  if (param.includes("audio")) return "audio";
  if (param === "video_path") return "video";
  return "source";
}

export function acceptFor(param: string): string {
  if (param.includes("audio")) return "audio/*";
  if (param === "video_path") return "video/*";
  return "image/png,image/jpeg,image/webp";
}

/** "Add source image" / "Replace source image" from the schema field's name. */
export function inputButtonText(field: string, filled: boolean): string {
  return `${filled ? "Replace" : "Add"} ${field.replace(/_/g, " ").toLowerCase()}`;
}

export function promptPlaceholder(role: string): string {
  if (role === "speech") return "What should your character say?";
  if (role === "soundtrack") return "Describe the sounds you want…";
  if (role === "animate" || role === "extend") return "Describe the movement…";
  if (role === "edit") return "Describe the new setting…";
  return "Describe your scene…";
}

/** The kind of a finished result that a next step can carry, and the inputs it fills. */
export const CARRY_PARAMS: Readonly<Record<string, readonly string[]>> = {
  image: ["source_path", "image_paths"],
  audio: ["audio_path"],
  video: ["video_path"],
};

export const BUILT_IN_PICTURE_FALLBACK = (kind: string) => (kind === "image" ? "product-scene" : "restyle-video");

export function presetPicture(presetId: string, builtIn: boolean, kind: string): string {
  return `/create-presets/${builtIn ? presetId : BUILT_IN_PICTURE_FALLBACK(kind)}.webp?v=2`;
}

export interface PriceLine {
  /** The shown price, or null. */
  credits: number | null;
  /** True when the price is the cloud's quote for the current inputs. */
  quoted: boolean;
  checking: boolean;
  estimateSeconds?: number;
}

export function runTimeSuffix(seconds: number | undefined): string {
  if (!seconds || !Number.isFinite(seconds) || seconds <= 0) return "";
  if (seconds < 90) return ` · about ${Math.max(5, Math.round(seconds / 5) * 5)} sec`;
  return ` · about ${Math.max(2, Math.round(seconds / 60))} min`;
}

export function priceLineText({ credits, quoted, checking, estimateSeconds }: PriceLine): string {
  if (checking) return WORKSHOP_TEXTS.checking;
  const suffix = runTimeSuffix(estimateSeconds);
  if (credits === null) return WORKSHOP_TEXTS.uploadToPrice;
  const amount = credits.toLocaleString("en-US");
  return (quoted ? `${amount} credits` : `≈ ${amount} credits`) + suffix;
}

/** Minutes and seconds of a running job, with " of " and the estimate when known. */
export function elapsedText(seconds: number, estimate?: number): string {
  const clock = (value: number) => `${Math.floor(value / 60)}:${String(Math.floor(value % 60)).padStart(2, "0")}`;
  return estimate && estimate > 0 ? `${clock(seconds)} of ${clock(estimate)}` : clock(seconds);
}

/** A stable key of the inputs a price was quoted for. */
export function inputsKey(inputs: Record<string, string | string[]>): string {
  return JSON.stringify(Object.keys(inputs).sort().map((key) => [key, inputs[key]]));
}
