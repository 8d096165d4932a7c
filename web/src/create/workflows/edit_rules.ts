// Rules of image edits the Create view shares with the builders: the Qwen
// edit sizes and image limits, transparent Qwen-Image output, and how many
// reference images a model takes.

const MIN_SIDE = 32;
const MAX_SIDE = 4096;

const positiveOr = (value: number, fallback: number) => (Number.isFinite(value) && value > 0 ? value : fallback);

/** The square side a Qwen-Image 2.1 encoder works at for this size: √(w·h) at a multiple of 32. */
export function qwenEditResolution(width: number, height: number): number {
  const side = Math.sqrt(positiveOr(width, 1024) * positiveOr(height, 1024));
  return Math.min(MAX_SIDE, Math.max(MIN_SIDE, Math.round(side / 32) * 32));
}

const knownMemory = (gb: number | null | undefined): gb is number => typeof gb === "number" && Number.isFinite(gb) && gb > 0;

/** Images in all (source and references) a Qwen-Image-Edit run fits in this much graphics memory. */
export function qwenEditImageLimit(memoryGb: number | null | undefined): number {
  if (!knownMemory(memoryGb) || memoryGb >= 20) return 4;
  return memoryGb >= 14 ? 3 : 2;
}

/** Why this many images will not fit, or null when they do or the memory is not known. */
export function qwenEditLimitText(imageCount: number, memoryGb: number | null | undefined): string | null {
  if (!knownMemory(memoryGb)) return null;
  const limit = qwenEditImageLimit(memoryGb);
  if (imageCount <= limit) return null;
  const more = limit - 1 === 1 ? "one more image" : `${limit - 1} more images`;
  const surplus = imageCount - limit;
  const remove = surplus === 1 ? "one image" : `${surplus} images`;
  return (
    `With ${Math.round(memoryGb)} GB of graphics memory, Qwen-Image-Edit takes the source and ${more}. ` +
    `More stops ComfyUI with "aimdo memory compile error". Remove ${remove} from the strip, ` +
    "or edit with Qwen-Image 2.1, which makes the images smaller to fit the card."
  );
}

// ---- transparency ------------------------------------------------------------

export function supportsTransparency(modelType: string): boolean {
  return modelType === "qwenimage";
}

export function transparentPrompt(prompt: string): string {
  const body = String(prompt ?? "").trim().replace(/[.\s]+$/, "");
  return `This is an RGBA format image with transparency. ${body}. The image has an alpha channel and a transparent background.`;
}

export function wantsAlphaOutput(request: { removebg?: boolean; transparent?: boolean }): boolean {
  return request.removebg === true || request.transparent === true;
}

export interface TransparencyContext {
  enabled: boolean;
  intent: string;
  imageToImage: boolean;
  specialLane: boolean;
  modelType: string;
}

/** Whether a transparent background is asked of this run. */
export function transparencyApplies(context: TransparencyContext): boolean {
  return (
    context.enabled &&
    context.intent === "image" &&
    !context.imageToImage &&
    !context.specialLane &&
    supportsTransparency(context.modelType)
  );
}

// ---- edit references ---------------------------------------------------------

export function isQwenEditModel(fileName: string): boolean {
  const n = String(fileName ?? "").toLowerCase();
  return n.includes("edit") && (n.includes("qwen") || n.includes("firered"));
}

/** Reference images (besides the source) a model takes in an edit. */
export function maxReferenceImages(modelType: string, fileName: string): number {
  if (modelType === "qwenimage") return 9;
  if (modelType === "qwenimage1" && isQwenEditModel(fileName)) return 2;
  return 0;
}

/** A side made smaller so that `count` images fit where `limit` would. */
export function scaleForReferences(side: number, count: number, limit = 4): number {
  if (count <= limit) return side;
  return Math.max(32, Math.floor((side * Math.sqrt(limit / count)) / 32) * 32);
}

/** How the prompt names the references: "image 2", "image 2, image 3", "image 2 to image 5". */
export function referenceLabels(count: number): string {
  if (count <= 0) return "";
  if (count <= 2) return Array.from({ length: count }, (_, i) => `image ${i + 2}`).join(", ");
  return `image 2 to image ${count + 1}`;
}

export const REFERENCE_TIP = 'With this many images, say what each one brings, for example "the scarf from image 3".';
