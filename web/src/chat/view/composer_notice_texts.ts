// The texts and rules of the notice strips above the composer.

export interface LaneWait {
  /** The turn waits for the local lane. */
  waiting: boolean;
  /** Its place in the queue, 1 for the next one. */
  position: number;
  /** An approval holds the lane; `holderTitle` names its conversation when known. */
  heldByApproval?: boolean;
  holderTitle?: string | null;
}

export function laneWaitText(wait: LaneWait): string | null {
  if (!wait.waiting) return null;
  let text: string;
  if (wait.heldByApproval) {
    text = wait.holderTitle
      ? `Waiting: "${wait.holderTitle}" is holding the local model while it waits for your approval.`
      : "Waiting: another conversation is holding the local model while it waits for your approval.";
  } else {
    text = "Waiting for the local model to finish another answer.";
  }
  if (wait.position > 1) {
    const ahead = wait.position - 1;
    text += ` ${ahead} more ${ahead === 1 ? "chat" : "chats"} ahead of this one.`;
  }
  return text;
}

/** Hints the coding surface does not show: they speak of the chat's own files. */
export const CODING_SURFACE_HIDDEN_HINTS: ReadonlySet<string> = new Set([
  "agent-outside-workspace",
  "agent-for-local-files",
  "binary-summary-only",
  "file-cut",
  "document-belongs-in-docs",
]);

export function hintShown(id: string, onCodingSurface: boolean): boolean {
  return !(onCodingSurface && CODING_SURFACE_HIDDEN_HINTS.has(id));
}

export const IMAGE_PART_TEXTS = {
  notInstalled: "This model can take images, but its image part is not installed.",
  loadedWithout: "This model was loaded without its image part, so it cannot read the attachment. The model menu says why.",
} as const;

export type ImagePartState = "offerable" | "downloading" | "failed" | "loaded-without" | "none";

/** The line of the "model-cannot-see-images" hint for the active model's image-part state. */
export function cannotSeeImagesText(own: string, state: ImagePartState): string {
  if (state === "offerable" || state === "downloading" || state === "failed") return IMAGE_PART_TEXTS.notInstalled;
  if (state === "loaded-without") return IMAGE_PART_TEXTS.loadedWithout;
  return own;
}

/** Where an image-part download of the active model stands, once the model manager offers one. */
export interface ImagePartDownload {
  offerable?: boolean;
  downloading?: boolean;
  failed?: boolean;
}

/**
 * The image-part state of a model record: loaded without its image part when
 * the part is on disk but the loaded model reports no vision; the download's
 * state when one is offered, running or failed; else none.
 */
export function imagePartStateOf(
  model: { imagePartInstalled?: boolean; supportsVision?: boolean } | undefined,
  download: ImagePartDownload = {},
): ImagePartState {
  if (!model) return "none";
  if (model.imagePartInstalled === true && model.supportsVision === false) return "loaded-without";
  if (model.imagePartInstalled !== false) return "none";
  if (download.downloading) return "downloading";
  if (download.failed) return "failed";
  return download.offerable ? "offerable" : "none";
}
