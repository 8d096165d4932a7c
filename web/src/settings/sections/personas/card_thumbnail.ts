// The small picture a persona imported from a PNG card keeps: the image
// scaled so its longer side is at most 256 pixels, over grey, as JPEG.
export const THUMBNAIL_SIDE = 256;
export const THUMBNAIL_DECODE_MS = 5000;
const BACKGROUND = "#808080";
const JPEG_QUALITY = 0.85;

/** The thumbnail's size: never enlarged, each side at least one pixel. */
export function thumbnailSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, THUMBNAIL_SIDE / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function decode(bytes: Uint8Array, timeoutMs: number): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "image/png" }));
  return new Promise<HTMLImageElement>((resolve, reject) => {
    const image = new Image();
    const timer = setTimeout(() => reject(new Error("The image took too long to decode.")), timeoutMs);
    image.onload = () => {
      clearTimeout(timer);
      resolve(image);
    };
    image.onerror = () => {
      clearTimeout(timer);
      reject(new Error("The image could not be decoded."));
    };
    image.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

/** A JPEG data URL of the PNG's thumbnail; nothing when anything fails. */
export async function cardThumbnail(bytes: Uint8Array, timeoutMs = THUMBNAIL_DECODE_MS): Promise<string | undefined> {
  try {
    const image = await decode(bytes, timeoutMs);
    const size = thumbnailSize(image.naturalWidth, image.naturalHeight);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext("2d");
    if (!context) return undefined;
    context.fillStyle = BACKGROUND;
    context.fillRect(0, 0, size.width, size.height);
    context.drawImage(image, 0, 0, size.width, size.height);
    const url = canvas.toDataURL("image/jpeg", JPEG_QUALITY);
    return url.startsWith("data:image/") ? url : undefined;
  } catch {
    return undefined;
  }
}
