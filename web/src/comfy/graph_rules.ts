// Small rules every ComfyUI graph builder shares: the result file names, the
// seed ComfyUI is sent, and the decode node for long (video) latents.

const SEED_LIMIT = 2147483647;

// "A Cat, walking in the rain!" → "a_cat_walking_in_the_rain" (video: "…__vid").
export function comfyFilenamePrefix(prompt: string, video = false): string {
  const words = String(prompt ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .split("_")
    .filter(Boolean)
    .slice(0, 6)
    .join("_")
    .slice(0, 48)
    .replace(/_+$/, "");
  if (!words) return video ? "velto_ai_vid" : "velto_ai";
  return video ? `${words}__vid` : words;
}

// A negative, missing or non-finite seed draws a random one below 2^31 − 1;
// any other seed is floored.
export function normalizeSeed(seed: number | null | undefined, random: () => number = Math.random): number {
  if (typeof seed === "number" && Number.isFinite(seed) && seed >= 0) return Math.floor(seed);
  return Math.floor(random() * SEED_LIMIT);
}

export interface DecodeNode {
  class_type: "VAEDecode" | "VAEDecodeTiled";
  inputs: Record<string, unknown>;
}

// Tiled decoding keeps the memory of long videos within reach of small cards.
export function vaeDecodeNode(samples: [string, number], vae: [string, number], tiled: boolean): DecodeNode {
  if (tiled) {
    return {
      class_type: "VAEDecodeTiled",
      inputs: { samples, vae, tile_size: 256, overlap: 64, temporal_size: 64, temporal_overlap: 8 },
    };
  }
  return { class_type: "VAEDecode", inputs: { samples, vae } };
}
