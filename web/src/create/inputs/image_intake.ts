// An image file made into a Create input: PNG, JPEG and WebP keep their
// bytes, other images are redrawn as PNG, and on the local lane the file is
// handed to the engine (uploaded to ComfyUI, or staged on a Mac) so that a
// workflow can name it.
import { backendCall } from "../../bridge/backend";
import { isMacOS } from "../../bridge/shell";
import { uploadImage } from "../../comfy/files";
import { useCreateStore, type SourceImage } from "../create_store";

export const UNDECODABLE_TEXT = "the image could not be decoded, use PNG, JPG or WebP";
const KEPT_TYPES = new Set(["image/png", "image/jpeg", "image/jpg", "image/webp"]);
const FALLBACK_SIDE = 1024;

export interface IntakeDeps {
  backend: "local" | "cloud";
  mac: boolean;
  /** The decoded picture's size, or null when it cannot be decoded. */
  decode(dataUrl: string): Promise<{ width: number; height: number } | null>;
  /** The picture redrawn as PNG bytes; throws when it cannot be decoded. */
  toPng(dataUrl: string): Promise<Blob>;
  upload(file: File): Promise<string>;
  stage(dataUrl: string): Promise<string>;
}

export function readAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("the file could not be read"));
    reader.readAsDataURL(blob);
  });
}

function loadImage(dataUrl: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.naturalWidth > 0 ? image : null);
    image.onerror = () => resolve(null);
    image.src = dataUrl;
  });
}

async function decodeInPage(dataUrl: string) {
  const image = await loadImage(dataUrl);
  return image ? { width: image.naturalWidth, height: image.naturalHeight } : null;
}

async function pngInPage(dataUrl: string): Promise<Blob> {
  const image = await loadImage(dataUrl);
  if (!image) throw new Error(UNDECODABLE_TEXT);
  const canvas = document.createElement("canvas");
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  canvas.getContext("2d")?.drawImage(image, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error(UNDECODABLE_TEXT);
  return blob;
}

export function defaultIntakeDeps(): IntakeDeps {
  return {
    backend: useCreateStore.getState().backend,
    mac: isMacOS(),
    decode: decodeInPage,
    toPng: pngInPage,
    upload: (file) => uploadImage(file),
    stage: async (data) => (await backendCall("video_stage_start_image", { args: { data } })).path,
  };
}

export function pngName(name: string): string {
  const base = name || "image";
  const dot = base.lastIndexOf(".");
  return (dot > 0 ? base.slice(0, dot) : base) + ".png";
}

/** The input made from an image file. Throws with the reason when it cannot be used. */
export async function intakeImage(file: Blob & { name?: string }, deps: Partial<IntakeDeps> = {}): Promise<SourceImage> {
  const use = { ...defaultIntakeDeps(), ...deps };
  let name = file.name || "image.png";
  let blob: Blob = file;
  let url = await readAsDataUrl(file);
  let size = { width: FALLBACK_SIDE, height: FALLBACK_SIDE };
  if (KEPT_TYPES.has(file.type.toLowerCase())) {
    size = (await use.decode(url).catch(() => null)) ?? size;
  } else {
    try {
      blob = await use.toPng(url);
    } catch {
      throw new Error(UNDECODABLE_TEXT);
    }
    name = pngName(name);
    url = await readAsDataUrl(blob);
    size = (await use.decode(url).catch(() => null)) ?? size;
  }
  let filename = "";
  if (use.backend !== "cloud") {
    filename = use.mac ? await use.stage(url) : await use.upload(new File([blob], name, { type: blob.type || "image/png" }));
  }
  return { filename, url, width: size.width, height: size.height, name };
}

async function blobOf(url: string): Promise<Blob> {
  const response = await fetch(url);
  return response.blob();
}

/**
 * Inputs made on the cloud lane carry no engine file name. When the local
 * lane connects they are uploaded: the source as "source.png", references as
 * "reference-2.png" onward, the mask as "mask.png".
 */
export async function uploadCloudInputs(upload: (file: File) => Promise<string> = uploadImage): Promise<void> {
  const state = useCreateStore.getState();
  const send = async (image: SourceImage, name: string): Promise<SourceImage> => {
    if (image.filename) return image;
    const filename = await upload(new File([await blobOf(image.url)], name, { type: "image/png" }));
    return { ...image, filename };
  };
  const patch: Record<string, unknown> = {};
  if (state.source && !state.source.filename) patch.source = await send(state.source, "source.png");
  if (state.references.some((r) => !r.filename)) {
    patch.references = await Promise.all(state.references.map((r, index) => send(r, `reference-${index + 2}.png`)));
  }
  if (state.mask && !state.mask.filename) patch.mask = await send(state.mask, "mask.png");
  if (!Object.keys(patch).length) return;
  // Only what is still the same input takes its engine name.
  const now = useCreateStore.getState();
  const keep: Record<string, unknown> = {};
  if (patch.source && now.source?.url === state.source?.url) keep.source = patch.source;
  if (patch.mask && now.mask?.url === state.mask?.url) keep.mask = patch.mask;
  if (patch.references && now.references === state.references) keep.references = patch.references;
  if (Object.keys(keep).length) useCreateStore.setState(keep);
}
