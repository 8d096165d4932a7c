// How many extra images an edit (or a start frame) can take beside the
// source, and what the reference strip says about them.
import { qwenEditImageLimit, qwenEditLimitText, referenceLabels } from "../workflows/edit_rules";

export interface ReferenceFacts {
  /** The model's own limit of extra images. */
  modelLimit: number;
  /** On a Mac with an edit model: extra images its memory takes at this size (the edit lane's own rule), else null. */
  macRoom: number | null;
  macMemoryGb: number;
  cloud: boolean;
  intent: string;
  /** Images in the strip. */
  count: number;
  /** ComfyUI's Qwen-Image-Edit (no Mac edit data) with this graphics memory in GB (0 when unknown); null for other models. */
  qwenEditGpuGb: number | null;
}

export const NOT_SENT_TITLE = "This Mac's memory does not take this image at this size";

/** The extra images that are sent. */
export function referenceLimit(facts: Pick<ReferenceFacts, "modelLimit" | "macRoom">): number {
  const limit = Math.max(0, facts.modelLimit);
  return facts.macRoom === null ? limit : Math.min(limit, Math.max(0, facts.macRoom));
}

const moreImages = (n: number) => (n === 1 ? "one more image" : `${n} more images`);

export function stripText(f: ReferenceFacts): string {
  const limit = referenceLimit(f);
  const lowered = f.macRoom !== null && limit < f.modelLimit;
  const sent = Math.min(f.count, limit);
  const names = referenceLabels(sent);
  if (f.cloud) {
    const nameThem = f.intent === "edit" && f.count > 0 ? ` Name them in the prompt as ${names}.` : "";
    return `Add up to ${limit + 1} photos of your character.${nameThem}`;
  }
  if (lowered && limit === 0) {
    return `With ${f.macMemoryGb} GB of memory this Mac edits the picture on its own at this size, without further images. The images here stay and are not sent.`;
  }
  if (f.count === 0) {
    const memory = lowered ? " That is what the memory of this Mac takes at this size." : "";
    return `Add up to ${moreImages(limit)}, for example a person or an outfit to bring into this one.${memory}`;
  }
  let text = `Name them in the prompt as ${names}.`;
  if (f.count >= 4) text += ' With this many images, say what each one brings, for example "the scarf from image 3".';
  if (f.qwenEditGpuGb !== null) {
    // Extra images the card takes beside the source.
    const fits = qwenEditImageLimit(f.qwenEditGpuGb) - 1;
    if (limit > 2 && f.count > fits) text += " With this many images the edit comes out smaller, so it fits in memory.";
    else if (limit === 2 && f.count > fits) text += ` ${qwenEditLimitText(f.count + 1, f.qwenEditGpuGb) ?? ""}`.trimEnd();
  }
  if (lowered && f.count > limit) {
    text += ` With ${f.macMemoryGb} GB of memory this Mac takes ${moreImages(limit)} at this size. The ones marked not sent stay here and are left out of the edit.`;
  }
  return text;
}

export function removeLabel(number: number, character: boolean): string {
  return `Remove ${character ? "photo" : "image"} ${number}`;
}

export function addTitle(character: boolean): string {
  return character ? "Add another photo of your character" : "Add another image the edit can use";
}
