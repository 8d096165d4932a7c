// Prepares pictures for a model: checks the header, decodes, scales the
// longest edge to 2048 (512 for previews) and encodes PNG, or JPEG down a
// quality ladder when the PNG is over 512 KiB.
import { readImageHeader } from "./image_header";
import {
  DEFAULT_MAX_EDGE,
  IMAGE_HEADER_BYTES,
  IMAGE_PREPARE_TIMEOUT_MS,
  MAX_IMAGE_INPUT_BYTES,
  MAX_IMAGE_PIXELS,
  MAX_IMAGE_SIDE,
  MAX_IMAGES_PER_PICK,
  MAX_PREPARED_IMAGE_BYTES,
  PREVIEW_MAX_EDGE,
  TEXTS,
} from "./limits";

export interface PreparedImage {
  data: string; // base64, or an attachment reference once stored
  mimeType: string;
  name: string;
}

export class ImagePrepareError extends Error {}

// The drawing surface, replaceable in tests.
export interface Surface {
  width: number;
  height: number;
  // Draws the decoded picture scaled to the surface; `background` paints first.
  draw(background?: string): void;
  encode(type: "image/png" | "image/jpeg", quality?: number): Promise<Blob>;
}

export interface ImageCodec {
  decode(blob: Blob): Promise<{ width: number; height: number; close?: () => void }>;
  surface(image: unknown, width: number, height: number): Surface | null;
}

const browserCodec: ImageCodec = {
  async decode(blob) {
    return createImageBitmap(blob);
  },
  surface(image, width, height) {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    return {
      width,
      height,
      draw(background) {
        context.clearRect(0, 0, width, height);
        if (background) {
          context.fillStyle = background;
          context.fillRect(0, 0, width, height);
        }
        context.imageSmoothingQuality = "high";
        context.drawImage(image as CanvasImageSource, 0, 0, width, height);
      },
      encode(type, quality) {
        return new Promise((resolve, reject) =>
          canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("encode"))), type, quality),
        );
      },
    };
  },
};

let codec: ImageCodec = browserCodec;
export function setImageCodecForTests(next: ImageCodec | null): void {
  codec = next ?? browserCodec;
}

async function blobToBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function scaled(width: number, height: number, maxEdge: number): [number, number] {
  const longest = Math.max(width, height);
  if (longest <= maxEdge) return [width, height];
  const factor = maxEdge / longest;
  return [Math.max(1, Math.round(width * factor)), Math.max(1, Math.round(height * factor))];
}

function jpegName(name: string): string {
  const dot = name.lastIndexOf(".");
  return `${dot > 0 ? name.slice(0, dot) : name}.jpg`;
}

export interface PrepareOptions {
  maxEdge?: number;
  legacy?: boolean;
}

export async function prepareImage(file: Blob & { name?: string }, options: PrepareOptions = {}): Promise<PreparedImage> {
  const maxEdge = options.maxEdge ?? DEFAULT_MAX_EDGE;
  const name = file.name ?? "image";
  if (file.size > MAX_IMAGE_INPUT_BYTES) throw new ImagePrepareError(TEXTS.imageTooHeavy);
  let head: Uint8Array;
  try {
    head = new Uint8Array(await file.slice(0, IMAGE_HEADER_BYTES).arrayBuffer());
  } catch {
    throw new ImagePrepareError(TEXTS.imageReadFailed);
  }
  const header = readImageHeader(head);
  if (!header && !options.legacy) throw new ImagePrepareError(TEXTS.imageUnreadableHeader);
  const tooLarge = (w: number, h: number) => w * h > MAX_IMAGE_PIXELS || w > MAX_IMAGE_SIDE || h > MAX_IMAGE_SIDE;
  if (header && tooLarge(header.width, header.height)) throw new ImagePrepareError(TEXTS.imageTooLarge);

  let decoded: { width: number; height: number; close?: () => void };
  try {
    decoded = await codec.decode(file);
  } catch {
    throw new ImagePrepareError(TEXTS.imageCannotOpen);
  }
  try {
    if (tooLarge(decoded.width, decoded.height)) throw new ImagePrepareError(TEXTS.imageTooLarge);
    let [width, height] = scaled(decoded.width, decoded.height, maxEdge);
    let surface = codec.surface(decoded, width, height);
    if (!surface) throw new ImagePrepareError(TEXTS.imageNoCanvas);
    const encode = async (type: "image/png" | "image/jpeg", quality?: number) => {
      try {
        return await surface!.encode(type, quality);
      } catch {
        throw new ImagePrepareError(TEXTS.imageEncodeFailed);
      }
    };
    surface.draw();
    let blob = await encode("image/png");
    let mimeType = "image/png";
    if (blob.size > MAX_PREPARED_IMAGE_BYTES) {
      mimeType = "image/jpeg";
      surface.draw("#ffffff");
      for (const quality of [0.85, 0.7, 0.5]) {
        blob = await encode("image/jpeg", quality);
        if (blob.size <= MAX_PREPARED_IMAGE_BYTES) break;
      }
      while (blob.size > MAX_PREPARED_IMAGE_BYTES && Math.max(width, height) > PREVIEW_MAX_EDGE) {
        [width, height] = [Math.max(1, Math.round(width * 0.75)), Math.max(1, Math.round(height * 0.75))];
        surface = codec.surface(decoded, width, height);
        if (!surface) throw new ImagePrepareError(TEXTS.imageNoCanvas);
        surface.draw("#ffffff");
        blob = await encode("image/jpeg", 0.8);
      }
      if (blob.size > MAX_PREPARED_IMAGE_BYTES) throw new ImagePrepareError(TEXTS.imageTooDetailed);
    }
    let data: string;
    try {
      data = await blobToBase64(blob);
    } catch {
      throw new ImagePrepareError(TEXTS.imageReadFailed);
    }
    return { data, mimeType, name: mimeType === "image/jpeg" ? jpegName(name) : name };
  } finally {
    decoded.close?.();
  }
}

// Prepares at most min(5, limit) files in order; failures become
// "<name>: <message>" lines.
export async function preparePick(
  files: readonly (Blob & { name?: string })[],
  limit = MAX_IMAGES_PER_PICK,
  cancelled: () => boolean = () => false,
): Promise<{ images: PreparedImage[]; errors: string[] }> {
  const images: PreparedImage[] = [];
  const errors: string[] = [];
  for (const file of files.slice(0, Math.min(MAX_IMAGES_PER_PICK, limit))) {
    if (cancelled()) break;
    try {
      images.push(await prepareImage(file));
    } catch (error) {
      const message = error instanceof Error && error.message ? error.message : TEXTS.imagePickFallback;
      errors.push(`${file.name ?? "image"}: ${message}`);
    }
  }
  return { images, errors };
}

// ---- send and preview lanes ----------------------------------------------------------

function lane(timeoutMs: number) {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(work: () => Promise<T>, stillVisible: () => boolean = () => true): Promise<T> => {
    const run = tail.then(async () => {
      if (!stillVisible()) throw new ImagePrepareError(TEXTS.imageNotVisible);
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timeout = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new ImagePrepareError(TEXTS.imageTimedOut)), timeoutMs);
      });
      try {
        return await Promise.race([work(), timeout]);
      } finally {
        clearTimeout(timer);
      }
    });
    tail = run.catch(() => {});
    return run;
  };
}

const sendLane = lane(IMAGE_PREPARE_TIMEOUT_MS);
const previewLane = lane(IMAGE_PREPARE_TIMEOUT_MS);

export function base64ToBlob(data: string, mimeType: string): Blob {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: mimeType });
}

// Re-prepares a stored image for sending (references resolved by `resolve`).
export function prepareForSending(
  image: PreparedImage,
  resolve: (data: string) => Promise<string>,
  stillVisible?: () => boolean,
): Promise<PreparedImage> {
  return sendLane(async () => {
    const data = await resolve(image.data);
    const blob = Object.assign(base64ToBlob(data, image.mimeType), { name: image.name });
    return prepareImage(blob, { legacy: true });
  }, stillVisible);
}

export function prepareForPreview(
  image: PreparedImage,
  resolve: (data: string) => Promise<string>,
  stillVisible?: () => boolean,
): Promise<PreparedImage> {
  return previewLane(async () => {
    const data = await resolve(image.data);
    const blob = Object.assign(base64ToBlob(data, image.mimeType), { name: image.name });
    return prepareImage(blob, { maxEdge: PREVIEW_MAX_EDGE, legacy: true });
  }, stillVisible);
}
