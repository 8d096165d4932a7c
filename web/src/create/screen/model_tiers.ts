// How the local model picker sorts, names and badges the engine's model
// files: a tier per model type, the type's short label, and the display
// name of a file the catalogue knows.
import { allBundles, bundleFit, memoryFigures, type Fit } from "../catalogue";

export type LocalTier = "best" | "standard" | "older";

const BEST = new Set(["ltx25", "minimaxh3", "qwenimage", "zimage", "flux2", "krea2", "ernie_image", "yue2"]);
const OLDER = new Set([
  "sdxl",
  "sd15",
  "flux",
  "ltx",
  "wan",
  "wanvace",
  "hunyuan",
  "mochi",
  "cosmos",
  "svd",
  "framepack",
  "animatediff",
  "cogvideo",
  "pyramidflow",
  "allegro",
]);

const baseName = (file: string) => file.split(/[\\/]/).pop() ?? file;
const withoutExtension = (file: string) => file.replace(/\.[^.]+$/, "");

/** ACE Step files count as best from version 1.5 on, read from the name behind "ace-step". */
function aceIsCurrent(file: string): boolean {
  const name = withoutExtension(baseName(file)).toLowerCase();
  const matches = [...name.matchAll(/ace[_-]?step/g)];
  const last = matches.at(-1);
  if (!last || last.index === undefined) return false;
  return /1[._-]?5/.test(name.slice(last.index + last[0].length));
}

export function modelTier(type: string, file: string): LocalTier {
  if (type === "ace") return aceIsCurrent(file) ? "best" : "standard";
  if (type.startsWith("wan") && /2[._]2/.test(baseName(file))) return "standard";
  if (BEST.has(type)) return "best";
  if (OLDER.has(type)) return "older";
  return "standard";
}

const TYPE_LABELS: Readonly<Record<string, string>> = {
  flux: "FLUX",
  flux2: "FLUX 2",
  krea2: "Krea 2",
  zimage: "Z-Image",
  ernie_image: "Ernie",
  qwenimage: "Qwen Image 2.1",
  qwenimage1: "Qwen Image",
  chroma: "Chroma",
  hidream: "HiDream",
  sd3: "SD 3.5",
  lumina2: "Lumina 2",
  sdxl: "SDXL",
  sd15: "SD 1.5",
  wan: "Wan",
  wan22: "Wan 2.2",
  hunyuan: "Hunyuan",
  ltx: "LTX",
  ltx25: "LTX 2.5",
  minimaxh3: "MiniMax H3",
  mochi: "Mochi",
  cosmos: "Cosmos",
  cogvideo: "CogVideo",
  svd: "SVD",
  framepack: "FramePack",
  pyramidflow: "PyramidFlow",
  allegro: "Allegro",
  ace: "ACE Step",
  yue2: "YuE2",
  wans2v: "Wan S2V",
  wananimate: "Wan Animate",
  wanvace: "VACE",
  animatediff: "AnimateDiff",
  unknown: "Model",
};

export function modelTypeLabel(type: string | undefined): string {
  return TYPE_LABELS[type ?? "unknown"] ?? TYPE_LABELS.unknown;
}

function catalogueEntry(file: string) {
  const wanted = baseName(file).toLowerCase();
  for (const bundle of allBundles()) {
    const hit = bundle.files.find((entry) => entry.filename.toLowerCase() === wanted);
    if (hit) return { bundle, file: hit };
  }
  return null;
}

/** The catalogue's name for the file, else the file name without its model extension, underscores as blanks. */
export function localModelLabel(file: string): string {
  const known = catalogueEntry(file);
  const name = known?.file.name ?? known?.bundle.name;
  if (name) return name;
  return baseName(file)
    .replace(/\.(safetensors|ckpt|pt|gguf)$/i, "")
    .replace(/_/g, " ");
}

/** How the catalogue's memory figures for the file compare with the card; "unknown" when either is missing. */
export function localModelFit(file: string, cardGb: number | null): Fit {
  const known = catalogueEntry(file);
  if (!known) return "unknown";
  return bundleFit(memoryFigures(known.bundle), cardGb);
}

export const TIER_ORDER: readonly LocalTier[] = ["best", "standard", "older"];
export const TIER_GROUP_LABELS: Readonly<Record<LocalTier, string>> = { best: "Best", standard: "Standard", older: "Older" };

/** Up to this many cloud models of the kind appear as teasers in the local picker. */
export const CLOUD_TEASER_MODELS = 4;
export const CLOUD_TEASER_PREFIX = "re-durer-teaser:";
export const CLOUD_TEASER_GROUP = "Velto Cloud";
