// The text encoders and VAE of the families that load with a set of their
// own (Chroma, HiDream, SD 3.5, Lumina 2, Qwen-Image, SDXL and SD 1.5 as
// UNets). Each item has ordered tests on the lower-cased file name; the
// first test any installed file passes picks the first such file.
import { FLUX_TEXT_ENCODERS, hfFile } from "../catalogue/addresses";
import type { DownloadableFile } from "./errors";

type Test = (name: string) => boolean;

interface ComponentItem {
  spec: DownloadableFile;
  tests: Test[];
}

const spec = (downloadFilename: string, downloadUrl: string, subfolder: string, sizeGB: number, matchPatterns: string[]): DownloadableFile => ({
  downloadFilename,
  downloadUrl,
  subfolder,
  sizeGB,
  matchPatterns,
});

const equals = (file: string): Test => (n) => n === file;
const contains = (...words: string[]): Test => (n) => words.some((w) => n.includes(w));
const lacks = (...words: string[]): Test => (n) => words.every((w) => !n.includes(w));
const both = (...tests: Test[]): Test => (n) => tests.every((t) => t(n));
const matches = (pattern: RegExp): Test => (n) => pattern.test(n);

const HIDREAM = "Comfy-Org/HiDream-I1_ComfyUI";
const LUMINA = "Comfy-Org/Lumina_Image_2.0_Repackaged";
const QWEN_IMAGE = "Comfy-Org/Qwen-Image_ComfyUI";

const ITEMS = {
  t5xxl: {
    spec: spec("t5xxl_fp8_e4m3fn_scaled.safetensors", hfFile(FLUX_TEXT_ENCODERS, "t5xxl_fp8_e4m3fn_scaled.safetensors"), "text_encoders", 5.16, ["t5xxl"]),
    tests: [equals("t5xxl_fp8_e4m3fn_scaled.safetensors"), contains("t5xxl"), both(contains("t5"), lacks("umt5", "oldt5"))],
  },
  clip_l: {
    spec: spec("clip_l.safetensors", hfFile(FLUX_TEXT_ENCODERS, "clip_l.safetensors"), "text_encoders", 0.25, ["clip_l"]),
    tests: [equals("clip_l.safetensors"), contains("clip_l")],
  },
  clip_g: {
    spec: spec("clip_g.safetensors", hfFile("Comfy-Org/stable-diffusion-3.5-fp8", "text_encoders/clip_g.safetensors"), "text_encoders", 1.39, ["clip_g"]),
    tests: [equals("clip_g.safetensors"), contains("clip_g")],
  },
  ae: {
    spec: spec("ae.safetensors", hfFile(LUMINA, "split_files/vae/ae.safetensors"), "vae", 0.34, ["ae"]),
    tests: [
      equals("ae.safetensors"),
      both(matches(/(^|[._-])ae([._-]|$)/), lacks("flux2")),
      both(contains("flux"), lacks("flux2")),
    ],
  },
  clip_l_hidream: {
    spec: spec("clip_l_hidream.safetensors", hfFile(HIDREAM, "split_files/text_encoders/clip_l_hidream.safetensors"), "text_encoders", 0.25, ["clip_l_hidream", "clip_l"]),
    tests: [contains("clip_l_hidream"), contains("clip_l")],
  },
  clip_g_hidream: {
    spec: spec("clip_g_hidream.safetensors", hfFile(HIDREAM, "split_files/text_encoders/clip_g_hidream.safetensors"), "text_encoders", 1.39, ["clip_g_hidream", "clip_g"]),
    tests: [contains("clip_g_hidream"), contains("clip_g")],
  },
  llama: {
    spec: spec("llama_3.1_8b_instruct_fp8_scaled.safetensors", hfFile(HIDREAM, "split_files/text_encoders/llama_3.1_8b_instruct_fp8_scaled.safetensors"), "text_encoders", 9.08, ["llama_3.1"]),
    tests: [matches(/llama[._-]?3[._]1/), both(contains("llama"), lacks("llava"))],
  },
  gemma: {
    spec: spec("gemma_2_2b_fp16.safetensors", hfFile(LUMINA, "split_files/text_encoders/gemma_2_2b_fp16.safetensors"), "text_encoders", 5.23, ["gemma_2_2b"]),
    tests: [contains("gemma_2_2b", "gemma-2-2b"), both(contains("gemma"), contains("2b"), (n) => !/gemma[-_. ]?3/.test(n))],
  },
  qwen_vl: {
    spec: spec("qwen_2.5_vl_7b_fp8_scaled.safetensors", hfFile(QWEN_IMAGE, "split_files/text_encoders/qwen_2.5_vl_7b_fp8_scaled.safetensors"), "text_encoders", 9.38, ["qwen_2.5_vl"]),
    tests: [matches(/qwen[-_. ]?2[._]5[-_. ]?vl/)],
  },
  qwen_image_vae: {
    spec: spec("qwen_image_vae.safetensors", hfFile(QWEN_IMAGE, "split_files/vae/qwen_image_vae.safetensors"), "vae", 0.25, ["qwen_image_vae"]),
    tests: [equals("qwen_image_vae.safetensors"), both(contains("qwen_image"), contains("vae"), (n) => !/2[._]1/.test(n))],
  },
  sdxl_vae: {
    spec: spec("sdxl_vae.safetensors", hfFile("stabilityai/sdxl-vae", "sdxl_vae.safetensors"), "vae", 0.33, ["sdxl"]),
    tests: [contains("sdxl", "sd_xl")],
  },
  ft_mse: {
    spec: spec("vae-ft-mse-840000-ema-pruned.safetensors", hfFile("stabilityai/sd-vae-ft-mse-original", "vae-ft-mse-840000-ema-pruned.safetensors"), "vae", 0.33, ["ft-mse"]),
    tests: [contains("ft-mse", "840000"), contains("sd15", "v1-5", "sd-v1")],
  },
  sd3_vae: {
    spec: spec("sd3_vae.safetensors", "", "vae", 0.17, ["sd3"]),
    tests: [contains("sd3", "sd3.5")],
  },
} satisfies Record<string, ComponentItem>;

type ItemKey = keyof typeof ITEMS;

export type ComponentFamily = "chroma" | "hidream" | "sd3" | "lumina2" | "qwenimage1" | "sdxl_unet" | "sd15_unet";

const FAMILIES: Record<ComponentFamily, { label: string; textEncoders: ItemKey[]; vae: ItemKey }> = {
  chroma: { label: "Chroma", textEncoders: ["t5xxl"], vae: "ae" },
  hidream: { label: "HiDream", textEncoders: ["clip_l_hidream", "clip_g_hidream", "t5xxl", "llama"], vae: "ae" },
  sd3: { label: "SD 3.5", textEncoders: ["clip_l", "clip_g", "t5xxl"], vae: "sd3_vae" },
  lumina2: { label: "Lumina 2", textEncoders: ["gemma"], vae: "ae" },
  qwenimage1: { label: "Qwen-Image", textEncoders: ["qwen_vl"], vae: "qwen_image_vae" },
  sdxl_unet: { label: "SDXL", textEncoders: ["clip_l", "clip_g"], vae: "sdxl_vae" },
  sd15_unet: { label: "SD 1.5", textEncoders: ["clip_l"], vae: "ft_mse" },
};

export class MissingComponentsError extends Error {
  readonly missing: DownloadableFile[];
  constructor(message: string, missing: DownloadableFile[]) {
    super(message);
    this.name = "MissingComponentsError";
    this.missing = missing;
  }
}

export interface FamilyComponents {
  textEncoders: string[];
  vae: string | null;
}

function pickItem(item: ComponentItem, installed: readonly string[]): string | null {
  const files = installed.map((name) => ({ name, test: (name.split(/[\\/]/).pop() ?? name).toLowerCase() }));
  for (const test of item.tests) {
    const hit = files.find((f) => test(f.test));
    if (hit) return hit.name;
  }
  return null;
}

/** The family's text encoders and VAE among the installed files; any missing raises MissingComponentsError. */
export function pickFamilyComponents(
  family: ComponentFamily,
  textEncoders: readonly string[],
  vaes: readonly string[],
  which: { textEncoders?: boolean; vae?: boolean } = {},
): FamilyComponents {
  const table = FAMILIES[family];
  const missing: DownloadableFile[] = [];
  const picked: FamilyComponents = { textEncoders: [], vae: null };
  if (which.textEncoders !== false) {
    for (const key of table.textEncoders) {
      const hit = pickItem(ITEMS[key], textEncoders);
      if (hit === null) missing.push(ITEMS[key].spec);
      else picked.textEncoders.push(hit);
    }
  }
  if (which.vae !== false) {
    picked.vae = pickItem(ITEMS[table.vae], vaes);
    if (picked.vae === null) missing.push(ITEMS[table.vae].spec);
  }
  if (missing.length) {
    const names = missing.map((m) => `"${m.downloadFilename}"`).join(", ");
    throw new MissingComponentsError(`${table.label} needs ${names}.`, missing);
  }
  return picked;
}
