// What the Create stage shows, in order of precedence, and the texts of the
// drop zone, the source view and the empty state.
import type { BundleKind, SetupCapability } from "../readiness/types";

export type StageKind = "progress" | "bundle-card" | "capability-card" | "train-photos" | "drop-zone" | "source" | "result" | "empty";

export interface StageFacts {
  /** A render or a batch list is running. */
  busy: boolean;
  /** The bundle card the lane is due for, or null. */
  bundleCard: BundleKind | null;
  /** The node capability the mode needs and ComfyUI lacks (local lane, not a Mac), or null. */
  missingCapability: SetupCapability | null;
  /** The character mode shows its train tab. */
  trainTab: boolean;
  needsSource: boolean;
  hasSource: boolean;
  /** A result is shown that is newer than the moment the source was set. */
  hasResult: boolean;
}

export function stageKind(facts: StageFacts): StageKind {
  if (facts.busy) return "progress";
  if (facts.bundleCard) return "bundle-card";
  if (facts.missingCapability) return "capability-card";
  if (facts.trainTab) return "train-photos";
  if (facts.needsSource && !facts.hasSource) return "drop-zone";
  if (facts.hasSource && !facts.hasResult) return "source";
  if (facts.hasResult) return "result";
  return "empty";
}

export function dropZoneTitle(intent: string): string {
  switch (intent) {
    case "removebg":
      return "Drop an image to cut out";
    case "animate":
      return "Drop an image to animate";
    case "upscale":
      return "Drop an image to enhance";
    default:
      return "Drop an image to edit";
  }
}

export const DROP_BROWSE_TEXT = "or click to browse · PNG, JPG, WebP";
export const DROP_LIST_TEXT = "Pick several to give them all the same run";
export const DROP_FOLDER_TEXT = "or choose a folder of images";
export const DROP_SAVED_CHARACTER_TEXT = "or start from a saved character";
export const DROP_GALLERY_TEXT = "or pick from your gallery";
export const DROP_GALLERY_TITLE = "Use this image as the source";
export const GALLERY_PICKS = 8;

export const loadFailedText = (error: string) => `Could not load the image: ${error}`;
export const galleryLoadFailedText = (error: string) => `Could not load that gallery image: ${error}`;

export interface InstructionFacts {
  intent: string;
  /** Number of images in the list; 0 or 1 is a single source. */
  listCount: number;
  hasMask: boolean;
  /** A cloud edit model that takes no mask. */
  cloudEditWithoutMask: boolean;
  /** The mode needs a mask to run (Erase Object, cloud edit models that need one). */
  needsMask: boolean;
  allowsMask: boolean;
  /** Local Edit on a Mac. */
  macLocalEdit: boolean;
}

export function sourceInstruction(facts: InstructionFacts): string {
  const { intent, listCount: n } = facts;
  if (n > 1) {
    if (intent === "removebg") return `Hit Create to cut out all ${n} images.`;
    if (intent === "upscale") return `Hit Create to upscale all ${n} images.`;
    return `Write your prompt below, then Create. All ${n} images get the same edit.`;
  }
  if (intent === "removebg") return "Hit Create to cut out the subject and export a transparent PNG.";
  if (intent === "upscale") return "Hit Create to upscale the image.";
  if (intent === "eraser") return facts.hasMask ? "Mask ready. Hit Create." : "Paint a mask over the object to remove, then hit Create.";
  if (facts.cloudEditWithoutMask) return "Write the edit prompt below, then Create. This model needs no mask.";
  if (facts.needsMask) return "Paint the area to change, write your prompt below, then Create.";
  if (facts.macLocalEdit) {
    return "Paint an area to change just that, or leave the mask empty to edit the whole image. Write your prompt below, then Create.";
  }
  if (facts.allowsMask) {
    return "Leave the mask empty to restyle the whole image, or paint an area to change just that. Write your prompt below, then Create.";
  }
  return "Describe the motion below, then Create.";
}

/** The line beside a result when the mode works on a source. */
export function againText(intent: string): string {
  if (intent === "edit") return "Create edits this image again.";
  if (intent === "animate") return "Create animates this image again.";
  return "Create runs on this image again.";
}

export function emptyStateTitle(intent: string): string {
  switch (intent) {
    case "image":
      return "What do you want to create?";
    case "video":
      return "Describe a scene to animate";
    case "edit":
      return "Edit or restyle your image";
    default:
      return "Get started";
  }
}
