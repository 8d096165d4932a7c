// The defaults rule of the Create store: which sampling values a model
// starts with on the image and video lanes, and the image quality ladder.
// This table is the Create store's own; the ComfyUI client keeps another for
// its operation requests, and the two differ on purpose.
import { classifyModel } from "../../comfy/models/types";
import type { ModelListEntry } from "./types";

export interface TypeDefaults {
  steps: number;
  cfg: number;
  sampler: string;
  scheduler: string;
  width: number;
  height: number;
  frames?: number;
  fps?: number;
}

function row(steps: number, cfg: number, sampler: string, scheduler: string, width: number, height: number, frames?: number, fps?: number): TypeDefaults {
  return frames === undefined ? { steps, cfg, sampler, scheduler, width, height } : { steps, cfg, sampler, scheduler, width, height, frames, fps };
}

export const MODEL_TYPE_DEFAULTS: Readonly<Record<string, TypeDefaults>> = {
  sd15: row(25, 7, "euler_ancestral", "normal", 512, 512),
  sdxl: row(25, 7, "dpmpp_2m", "karras", 1024, 1024),
  flux: row(20, 1, "euler", "simple", 1024, 1024),
  flux2: row(20, 1, "euler", "simple", 1024, 1024),
  krea2: row(8, 1, "euler", "beta", 1024, 1024),
  zimage: row(12, 3.5, "euler", "simple", 1024, 1024),
  ernie_image: row(20, 4, "euler", "simple", 1024, 1024),
  qwenimage: row(25, 1, "euler", "simple", 1024, 1024),
  qwenimage1: row(20, 4, "euler", "simple", 1328, 1328),
  chroma: row(26, 3.5, "euler", "beta", 1024, 1024),
  hidream: row(16, 1, "lcm", "normal", 1024, 1024),
  sd3: row(20, 4, "euler", "sgm_uniform", 1024, 1024),
  lumina2: row(25, 4, "res_multistep", "simple", 1024, 1024),
  wan: row(25, 5, "euler", "normal", 848, 480, 49, 16),
  wan22: row(30, 5, "euler", "simple", 1024, 576, 49, 24),
  hunyuan: row(30, 6, "euler", "normal", 848, 480, 45, 15),
  ltx: row(20, 1, "euler", "simple", 768, 512, 97, 24),
  ltx25: row(8, 1, "euler_ancestral", "simple", 1280, 704, 121, 24),
  minimaxh3: row(20, 1, "res_multistep", "simple", 1344, 768, 124, 24),
  mochi: row(40, 4.5, "euler", "normal", 848, 480, 49, 24),
  cosmos: row(30, 7, "euler", "normal", 1280, 704, 57, 24),
  cogvideo: row(50, 6, "euler", "normal", 720, 480, 49, 8),
  svd: row(25, 2.5, "euler", "karras", 1024, 576, 25, 6),
  framepack: row(30, 5, "euler", "normal", 832, 480, 33, 16),
  pyramidflow: row(20, 7, "euler", "normal", 1280, 768, 121, 24),
  allegro: row(100, 7.5, "euler", "normal", 1280, 720, 88, 15),
  ace: row(50, 5, "euler", "simple", 1024, 1024),
  yue2: row(32, 1, "dpm_2", "sgm_uniform", 1024, 1024),
  wans2v: row(20, 6, "euler", "simple", 832, 480, 77, 16),
  wananimate: row(20, 5, "euler", "simple", 832, 480, 77, 16),
  wanvace: row(25, 5, "euler", "simple", 832, 480, 81, 16),
  animatediff: row(20, 7.5, "euler_ancestral", "normal", 512, 512, 16, 8),
  unknown: row(20, 7, "euler", "normal", 1024, 1024),
};

export function typeRow(type: string): TypeDefaults {
  return MODEL_TYPE_DEFAULTS[type] ?? MODEL_TYPE_DEFAULTS.unknown;
}

/** Sampling values of a HiDream file: the full and dev editions differ from the fast one. */
export function hidreamDefaults(name: string): TypeDefaults {
  const n = name.toLowerCase();
  const base = MODEL_TYPE_DEFAULTS.hidream;
  if (n.includes("full")) return { ...base, steps: 50, cfg: 5, sampler: "uni_pc", scheduler: "simple" };
  if (n.includes("dev")) return { ...base, steps: 28, cfg: 1, sampler: "lcm", scheduler: "normal" };
  return base;
}

const DISTILLED_WORD = /(?:^|[^a-z0-9])(turbo|lightning|hyper|lcm)(?:[^a-z0-9]|$)/;

/** An SD 1.5, SDXL or unknown checkpoint whose file name says it samples in a few steps. */
export function distilledImageCheckpoint(name: string, type: string): boolean {
  if (type !== "sd15" && type !== "sdxl" && type !== "unknown") return false;
  const file = (name.split(/[\\/]/).pop() ?? "").toLowerCase();
  return DISTILLED_WORD.test(file);
}

export function imageDefaults(name: string, type: string): TypeDefaults {
  const base = type === "hidream" ? hidreamDefaults(name) : typeRow(type);
  return distilledImageCheckpoint(name, type) ? { ...base, steps: 4, cfg: 1 } : base;
}

export type VideoKind = "video" | "animate" | "extend" | "motion";

/**
 * Defaults of a video model for a kind of run. A Mac list entry (with its
 * engine facts) overrides the frames, fps and size, and the steps when it
 * names them.
 */
export function videoDefaults(name: string, _kind: VideoKind, macEntry?: ModelListEntry | null): TypeDefaults {
  const base = typeRow(classifyModel(name));
  const n = name.toLowerCase();
  const fast = /rapid|lightning|lightx2v/.test(n);
  const out: TypeDefaults = fast ? { ...base, steps: 6, cfg: 1 } : { ...base };
  const mac = macEntry?.mlxVideo;
  if (mac) {
    if (typeof mac.frames === "number") out.frames = mac.frames;
    if (typeof mac.fps === "number") out.fps = mac.fps;
    if (typeof mac.width === "number") out.width = mac.width;
    if (typeof mac.height === "number") out.height = mac.height;
    if (typeof mac.steps === "number") out.steps = mac.steps;
  }
  return out;
}

export type QualityLevel = "Draft" | "Standard" | "High";

/** Steps (and CFG for a distilled checkpoint on the local lane) per quality level. */
export function imageQualityLadder(
  name: string,
  type: string,
  backend: "local" | "cloud",
): Record<QualityLevel, { steps: number; cfg?: number }> {
  const base = backend === "local" ? imageDefaults(name, type) : typeRow(type);
  const cfg = backend === "local" && distilledImageCheckpoint(name, type) ? base.cfg : undefined;
  const level = (steps: number) => (cfg === undefined ? { steps } : { steps, cfg });
  return {
    Draft: level(Math.max(1, Math.round(base.steps * 0.6))),
    Standard: level(base.steps),
    High: level(Math.round(base.steps * 1.5)),
  };
}
