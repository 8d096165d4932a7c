// The composer's rules: the note shown for modes without a prompt, the
// prompt placeholder, when Create may run and why not, images per run, and
// the grace after pressing Create during which Cancel is ignored.
import { modeById } from "../modes";

export type Lane = "local" | "cloud";

export interface LaneNoteFacts {
  intent: string;
  backend: Lane;
  isMac: boolean;
  characterTab: "train" | "use";
  /** The most photos a training run takes. */
  trainPhotoLimit: number;
}

/** The note that stands where modes without a prompt would take one; "" for modes with a prompt. */
export function laneNote(facts: LaneNoteFacts): string {
  switch (facts.intent) {
    case "upscale":
      return "No prompt needed. Just hit Create to enhance the image.";
    case "eraser":
      return "No prompt needed. Paint a mask over the object to remove, then hit Create.";
    case "character":
      return facts.characterTab === "train"
        ? `Add 4 to ${facts.trainPhotoLimit} photos of one person or character above, pick a trigger word, then hit Create to train.`
        : "";
    case "lipsync":
      return facts.isMac && facts.backend === "local"
        ? "Add a portrait and a voice recording above, then hit Create to make it speak."
        : "Add the portrait (or clip) and a voice above, then hit Create to make it speak.";
    case "motion":
      return facts.backend === "local"
        ? "Add a character image and a driving dance/pose video above, then hit Create. The prompt is optional."
        : "No prompt needed. Add a character image and a driving dance/pose video above, then hit Create.";
    case "removebg":
      return "No prompt needed. Just hit Create to remove the background.";
    default:
      return "";
  }
}

/** Erase Object has no prompt box: this line says whether the mask is ready. */
export const eraserMaskLine = (hasMask: boolean) => (hasMask ? "Mask ready. Hit Create." : "Paint over what should go, then hit Create.");

/** Modes whose composer shows no prompt box on this lane. */
export function hidesPrompt(intent: string, backend: Lane, characterTab: "train" | "use"): boolean {
  if (intent === "character") return characterTab === "train";
  if (intent === "motion") return backend === "cloud";
  return intent === "upscale" || intent === "eraser" || intent === "removebg" || intent === "lipsync";
}

export interface PlaceholderFacts {
  intent: string;
  backend: Lane;
  isMac: boolean;
  /** The character mode's use tab. */
  characterUse: boolean;
  /** Edit with a cloud model that needs a mask. */
  editNeedsMask: boolean;
  /** The placeholder of the cloud music model's main field, when there is one. */
  cloudMusicPlaceholder?: string;
}

export function promptPlaceholder(facts: PlaceholderFacts): string {
  if (facts.characterUse) return "Describe the scene for your character…";
  if (facts.intent === "edit" && facts.editNeedsMask) return "Describe the new look. Paint an area first to tell it what to change…";
  if (facts.intent === "edit" && facts.isMac && facts.backend === "local") {
    return "Describe what to change in this image. Paint a mask to change only that area…";
  }
  if (facts.intent === "music" && facts.backend === "cloud" && facts.cloudMusicPlaceholder) return facts.cloudMusicPlaceholder;
  return modeById(facts.intent)?.placeholder ?? "";
}

export const SETUP_FIRST_TITLE = "Set this up first: Download & install, above.";
export const START_IMAGE_FIRST_TITLE = "Add a start image first.";
export const IMAGE_FIRST_TITLE = "Add an image first.";
export const UPSCALE_MODEL_FIRST_TITLE = "Get the upscale model first: Download & install, above.";

export interface CreateFacts {
  intent: string;
  backend: Lane;
  isMac: boolean;
  /** A Mac setup the lane needs is missing. */
  macSetupMissing: boolean;
  /** A setup runs for the lane, or its bundle card is due. */
  setupBlocks: boolean;
  prompt: string;
  /** The character mode runs a character (use tab). */
  usingCharacter: boolean;
  hasSource: boolean;
  /** A character chain is starting the source itself. */
  chainStart: boolean;
  hasMask: boolean;
  /** A cloud Edit model that needs a mask. */
  cloudEditNeedsMask: boolean;
  /** The mode's own inputs (photos, voice, clips) are ready. */
  modeInputsReady: boolean;
  /** Local Enhance Image outside a Mac has an upscale model. */
  hasUpscaleModel: boolean;
  /** On the cloud lane: the credits cover the run. */
  creditsCover: boolean;
}

export interface CreateBlock {
  enabled: boolean;
  /** Why the button is disabled, when the reason is one the user can act on. */
  title: string;
}

const sourceNeeded = (intent: string) => modeById(intent)?.needsSource === true;

export function createBlock(facts: CreateFacts): CreateBlock {
  const local = facts.backend === "local";
  const upscaleModelMissing = local && !facts.isMac && facts.intent === "upscale" && !facts.hasUpscaleModel;
  if (facts.macSetupMissing || facts.setupBlocks) return { enabled: false, title: SETUP_FIRST_TITLE };
  if (sourceNeeded(facts.intent) && !facts.hasSource && !facts.chainStart) {
    return { enabled: false, title: facts.intent === "animate" ? START_IMAGE_FIRST_TITLE : IMAGE_FIRST_TITLE };
  }
  if (upscaleModelMissing) return { enabled: false, title: UPSCALE_MODEL_FIRST_TITLE };
  const mode = modeById(facts.intent);
  const promptNeeded = (facts.intent === "character" && facts.usingCharacter) || mode?.needsPrompt === true;
  const promptOptional = local && mode?.localPrompt === true;
  if (promptNeeded && !promptOptional && !facts.prompt.trim()) return { enabled: false, title: "" };
  const maskNeeded = facts.intent === "eraser" || (facts.intent === "edit" && !local && facts.cloudEditNeedsMask);
  if (maskNeeded && !facts.hasMask) return { enabled: false, title: "" };
  if (!facts.modeInputsReady) return { enabled: false, title: "" };
  if (!local && !facts.creditsCover) return { enabled: false, title: "" };
  return { enabled: true, title: "" };
}

export interface ModeInputFacts {
  intent: string;
  backend: Lane;
  isMac: boolean;
  characterTab: "train" | "use";
  trainPhotos: number;
  hasCharacter: boolean;
  hasSource: boolean;
  hasVoice: boolean;
  hasGeneratedVoice: boolean;
  hasClip: boolean;
  talkingPartReady: boolean;
  hasCloudClip: boolean;
}

export const MIN_TRAIN_PHOTOS = 4;

export function modeInputsReady(f: ModeInputFacts): boolean {
  switch (f.intent) {
    case "character":
      return f.characterTab === "train" ? f.trainPhotos >= MIN_TRAIN_PHOTOS : f.hasCharacter;
    case "lipsync": {
      const voice = f.hasVoice || (f.backend === "cloud" && f.hasGeneratedVoice);
      const part = !(f.isMac && f.backend === "local") || f.talkingPartReady;
      return voice && part && (f.hasSource || f.hasClip);
    }
    case "extend":
      return f.backend === "cloud" ? f.hasCloudClip : f.hasSource;
    case "motion":
      return f.hasSource && f.hasClip;
    default:
      return true;
  }
}

/** How many images one press may ask for; 1 means the control is not shown. */
export function imagesPerRunLimit(intent: string, backend: Lane, isMac: boolean): number {
  if (backend === "cloud") return intent === "image" || intent === "edit" ? 4 : 1;
  if (intent === "image" || (intent === "edit" && isMac)) return 8;
  return 1;
}

export function imagesPerRunLabel(n: number, cloudCredits?: number | null): string {
  const base = n === 1 ? "1 image per run" : `${n} images per run`;
  if (typeof cloudCredits === "number" && Number.isFinite(cloudCredits)) return `${base}, ${cloudCredits.toLocaleString("en-US")} credits in all`;
  return base;
}

/** A press of Cancel this soon after Create is taken as a double click and ignored. */
export const CANCEL_GRACE_MS = 400;

export function cancelAllowed(createPressedAt: number | null, now: number): boolean {
  return createPressedAt === null || now - createPressedAt >= CANCEL_GRACE_MS;
}

export function enhanceFactorHint(backend: Lane, isMac: boolean): string {
  if (backend === "cloud") return "Target resolution for the upscale pass.";
  return isMac ? "How much larger the picture gets. Up to 4096 pixels on the longest side." : "How much larger the result is, per side.";
}
