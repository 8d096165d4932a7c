// The profile picture: an image file drawn at most 256 pixels on its longer
// side (never enlarged) and kept as a PNG data URL.
export const AVATAR_MAX_SIDE = 256;
export const AVATAR_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"] as const;
export const AVATAR_TYPE_TEXT = "That picture type is not supported. Use a PNG, JPEG, WebP or GIF file.";
export const AVATAR_UNREADABLE_TEXT = "Could not read that picture.";

/** The drawn size: the longer side at most `max`, never enlarged, each side at least 1 pixel. */
export function avatarSize(width: number, height: number, max = AVATAR_MAX_SIDE): { width: number; height: number } {
  const longer = Math.max(width, height);
  const scale = longer > max ? max / longer : 1;
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export function isAvatarType(type: string): boolean {
  return (AVATAR_TYPES as readonly string[]).includes(type.toLowerCase());
}

function loadImage(file: Blob): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve(image);
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error(AVATAR_UNREADABLE_TEXT));
    };
    image.src = url;
  });
}

/** The picture as a PNG data URL, or a failure with one of the texts above. */
export async function avatarDataUrl(file: File): Promise<string> {
  if (!isAvatarType(file.type)) throw new Error(AVATAR_TYPE_TEXT);
  const image = await loadImage(file);
  if (!image.naturalWidth || !image.naturalHeight) throw new Error(AVATAR_UNREADABLE_TEXT);
  const size = avatarSize(image.naturalWidth, image.naturalHeight);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error(AVATAR_UNREADABLE_TEXT);
  context.drawImage(image, 0, 0, size.width, size.height);
  return canvas.toDataURL("image/png");
}
