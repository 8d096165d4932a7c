// An animated GIF from RGBA frames: each frame quantised to 128 colours and
// shown for 1000 / fps ms, with a progress line and a yield every fourth frame.
import { GIFEncoder, applyPalette, quantize } from "gifenc";
import type { FileProgress } from "./file_progress";

export const GIF_COLORS = 128;

const yieldToInterface = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export async function encodeGif(
  frameCount: number,
  width: number,
  height: number,
  fps: number,
  drawFrame: (index: number) => Uint8ClampedArray | Uint8Array,
  onProgress?: FileProgress,
): Promise<Uint8Array> {
  const gif = GIFEncoder();
  const delay = 1000 / fps;
  for (let index = 0; index < frameCount; index++) {
    if (index % 4 === 0) {
      onProgress?.(`Drawing frames ${index + 1} / ${frameCount}`);
      await yieldToInterface();
    }
    const rgba = drawFrame(index);
    const palette = quantize(rgba, GIF_COLORS);
    gif.writeFrame(applyPalette(rgba, palette), width, height, { palette, delay });
  }
  gif.finish();
  return gif.bytes();
}
