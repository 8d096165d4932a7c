// How a bundle's graphics-memory needs compare with the user's card: the
// figures read from the bundle's memory text, the fit, its label and note,
// and what a slow load means.
import type { CatalogueBundle, CatalogueFile } from "../../comfy/models/video";

export interface MemoryFigures {
  vramMinGB: number;
  vramComfortGB: number;
}

export type Fit = "fits" | "tight" | "big" | "unknown";

const NUMBER = "(\\d+(?:\\.\\d+)?)";
const RANGE = new RegExp(`^${NUMBER}\\s*-\\s*${NUMBER}\\s*(?:GB)?\\b`, "i");
const BEST = new RegExp(`^${NUMBER}\\s*GB\\s+best\\b`, "i");
const PLAIN = new RegExp(`^${NUMBER}\\s*(?:GB)?$`, "i");

const oneDecimal = (n: number) => Math.round(n * 10) / 10;

// "A-B" → A and B; "N GB best" → 0 and N; "N" → N and N; "any" → 0 and 0.
function statedFigures(text: string): { min: number; comfort: number } | null {
  const t = text.trim();
  let m = RANGE.exec(t);
  if (m) return { min: Number(m[1]), comfort: Number(m[2]) };
  m = BEST.exec(t);
  if (m) return { min: 0, comfort: Number(m[1]) };
  m = PLAIN.exec(t);
  if (m) return { min: Number(m[1]), comfort: Number(m[1]) };
  if (t.toLowerCase() === "any") return { min: 0, comfort: 0 };
  return null;
}

// A stated comfort wins; otherwise the larger of the text's upper figure and
// the largest file plus 1.5 GB.
export function memoryFigures(bundle: Pick<CatalogueBundle, "vramRequired" | "vramComfortStatedGB" | "files">): MemoryFigures | null {
  const stated = statedFigures(bundle.vramRequired ?? "");
  if (!stated) return null;
  let comfort = stated.comfort;
  if (typeof bundle.vramComfortStatedGB === "number") comfort = bundle.vramComfortStatedGB;
  else {
    const sizes = bundle.files.map((f) => f.sizeGB).filter((s): s is number => typeof s === "number" && s > 0);
    if (sizes.length > 0) comfort = Math.max(comfort, oneDecimal(Math.max(...sizes) + 1.5));
  }
  return { vramMinGB: stated.min, vramComfortGB: comfort };
}

// The card's size in whole GB (at least 1), or null when unknown.
export function cardGb(gb: number | null | undefined): number | null {
  if (typeof gb !== "number" || !Number.isFinite(gb) || gb <= 0) return null;
  return Math.max(1, Math.round(gb));
}

export function bundleFit(figures: MemoryFigures | null | undefined, card: number | null | undefined): Fit {
  const n = cardGb(card);
  if (!figures || n === null) return "unknown";
  if (n < figures.vramMinGB) return "big";
  if (n < figures.vramComfortGB) return "tight";
  return "fits";
}

export function fileFit(file: Pick<CatalogueFile, "sizeGB">, card: number | null | undefined): Fit {
  const n = cardGb(card);
  if (n === null || typeof file.sizeGB !== "number") return "unknown";
  return file.sizeGB + 1.5 > n ? "tight" : "fits";
}

export function fitLabel(fit: Fit, card: number | null | undefined): string {
  const n = cardGb(card);
  if (n === null) return "";
  switch (fit) {
    case "fits":
      return `Fits your ${n} GB card`;
    case "tight":
      return `Tight on your ${n} GB card: runs, loading can be slow`;
    case "big":
      return `Needs more than your ${n} GB card`;
    default:
      return "";
  }
}

export function fitNote(figures: MemoryFigures | null | undefined): string {
  if (!figures) return "";
  const lead =
    figures.vramMinGB > 0
      ? `Runs from ${figures.vramMinGB} GB.`
      : "Runs on smaller cards too, with part of the model kept outside graphics memory.";
  return figures.vramComfortGB > 0 ? `${lead} Loads fully into graphics memory from ${figures.vramComfortGB} GB.` : lead;
}

export const SLOW_LOAD_MS = 60_000;

export function slowLoadNote(fit: Fit, loadMs: number): string | null {
  if (loadMs < SLOW_LOAD_MS) return null;
  if (fit === "big") return "This model is larger than your graphics memory, so loading is slow.";
  if (fit === "tight") return "This model is a tight fit for your graphics memory, so loading is slow.";
  return null;
}

// The figures of an installed file: those of the bundles that hold it, only
// when all of them agree.
export function installedFileFigures(filename: string, bundles: readonly CatalogueBundle[]): MemoryFigures | null {
  const name = filename.toLowerCase();
  let found: MemoryFigures | null = null;
  for (const bundle of bundles) {
    if (!bundle.files.some((f) => f.filename.toLowerCase() === name)) continue;
    const figures = memoryFigures(bundle);
    if (!figures) return null;
    if (found && (found.vramMinGB !== figures.vramMinGB || found.vramComfortGB !== figures.vramComfortGB)) return null;
    found = figures;
  }
  return found;
}
