// "Apply mask": nothing painted clears the stored mask; otherwise the mask
// image is made, kept as a data URL and, on the local lane off a Mac,
// uploaded to ComfyUI as "mask.png". A failed upload throws and leaves the
// stored mask as it was.
import type { SourceImage } from "../create_store";

export interface MaskApplyDeps {
  isEmpty: () => boolean;
  makePng: () => Promise<Blob>;
  toDataUrl: (blob: Blob) => Promise<string>;
  upload: (file: File) => Promise<string>;
  setMask: (mask: SourceImage | null) => void;
}

export async function applyMask(
  size: { width: number; height: number },
  uploadToComfy: boolean,
  deps: MaskApplyDeps,
): Promise<SourceImage | null> {
  if (deps.isEmpty()) {
    deps.setMask(null);
    return null;
  }
  const blob = await deps.makePng();
  const url = await deps.toDataUrl(blob);
  const filename = uploadToComfy ? await deps.upload(new File([blob], "mask.png", { type: "image/png" })) : "";
  const mask: SourceImage = { filename, url, width: size.width, height: size.height };
  deps.setMask(mask);
  return mask;
}
