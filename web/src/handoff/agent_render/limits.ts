// How an agent's render request is held to what the chosen model can do:
// the installed model a name means, sampling values within the model's
// ranges, clip length and frame rate within its frame limit, and the sizes a
// model family renders well. Values of the wrong type count as not given.
import type { ModelCapabilities, NumberRange } from "../../comfy/models";

export type ToolArgs = Record<string, unknown>;

/** A finite number, else nothing. */
export function numberArg(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

/** A finite number above 0, else nothing. */
export function positiveArg(value: unknown): number | undefined {
  const n = numberArg(value);
  return n !== undefined && n > 0 ? n : undefined;
}

/** A text with something in it, else nothing. */
export function textArg(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() ? value : undefined;
}

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// ---- model names ---------------------------------------------------------------

const MODEL_SUFFIX = /\.(safetensors|ckpt|pt|pth|gguf|sft|bin)$/;

function normalizeName(text: string): string {
  return text.toLowerCase().replace(MODEL_SUFFIX, "").replace(/[^a-z0-9]/g, "");
}

/**
 * The installed model a request names: an exact match, else the first that
 * contains the request, else the first whose name the request contains, else
 * the one sharing the most words with the request.
 */
export function resolveModelName(name: string, models: readonly { name: string }[]): string | null {
  const wanted = normalizeName(name ?? "");
  if (!wanted || models.length === 0) return null;
  const names = models.map((model) => ({ model: model.name, key: normalizeName(model.name) }));
  const exact = names.find((entry) => entry.key === wanted);
  if (exact) return exact.model;
  const containing = names.find((entry) => entry.key.includes(wanted));
  if (containing) return containing.model;
  const contained = names.find((entry) => entry.key.length >= 3 && wanted.includes(entry.key));
  if (contained) return contained.model;
  const words = name
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((word) => word.length > 2);
  let best: string | null = null;
  let bestScore = 0;
  for (const entry of names) {
    const score = words.filter((word) => entry.key.includes(word)).length;
    if (score > bestScore) {
      best = entry.model;
      bestScore = score;
    }
  }
  return best;
}

// ---- sampling values -------------------------------------------------------------

export function clampOrReject(label: string, value: number | undefined, range: NumberRange | undefined): string | null {
  if (value === undefined || !range) return null;
  if (value < range.min) return `${label} ${value} is below this model's minimum ${range.min}. Increase it.`;
  if (value > range.max) {
    return `${label} ${value} exceeds this model's maximum ${range.max} (from its ComfyUI capabilities). Lower it to ≤${range.max}, or install a model that supports a higher ${label}.`;
  }
  return null;
}

export function enumReject(label: string, value: string | undefined, allowed: readonly string[] | undefined): string | null {
  if (value === undefined || !allowed || allowed.length === 0 || allowed.includes(value)) return null;
  return `${label} "${value}" is not available on this model. Available: ${allowed.join(", ")}.`;
}

export interface TunableDefaults {
  steps: number;
  cfg: number;
  sampler: string;
  scheduler: string;
}

export interface Tunables extends TunableDefaults {
  reject: string | null;
}

export function resolveTunables(args: ToolArgs, capabilities: ModelCapabilities | null, defaults: TunableDefaults): Tunables {
  const steps = numberArg(args.steps);
  const cfg = numberArg(args.cfg) ?? numberArg(args.cfg_scale) ?? numberArg(args.cfgScale);
  const sampler = textArg(args.sampler) ?? textArg(args.sampler_name);
  const scheduler = textArg(args.scheduler);
  let reject = clampOrReject("steps", steps, capabilities?.stepsRange) ?? clampOrReject("cfg", cfg, capabilities?.cfgRange);
  if (!reject && capabilities?.usesKSampler) {
    reject = enumReject("sampler", sampler, capabilities.availableSamplers) ?? enumReject("scheduler", scheduler, capabilities.availableSchedulers);
  }
  return {
    steps: steps !== undefined ? clamp(Math.round(steps), 1, 10_000) : defaults.steps,
    cfg: cfg !== undefined ? clamp(cfg, 0, 100) : defaults.cfg,
    sampler: sampler ?? defaults.sampler,
    scheduler: scheduler ?? defaults.scheduler,
    reject,
  };
}

// ---- clip length -------------------------------------------------------------------

/** The requested frame count, when it is a positive number. */
function requestedFrames(args: ToolArgs): number | undefined {
  const frames = positiveArg(args.frames);
  return frames !== undefined ? Math.round(frames) : undefined;
}

export function videoFrameReject(model: string, args: ToolArgs, capabilities: ModelCapabilities | null): string | null {
  if (!capabilities) return null;
  const seconds = positiveArg(args.seconds);
  const maxSeconds = capabilities.maxSeconds;
  if (maxSeconds !== undefined && seconds !== undefined && seconds > maxSeconds + 0.5) {
    return `Cannot generate: ${model} can make at most ${maxSeconds}s of video (you asked for ${seconds}s). Shorten it, or install a model that makes longer clips.`;
  }
  const range = capabilities.frameRange;
  if (!range) return null;
  const frames = requestedFrames(args);
  if (frames !== undefined && frames > range.max) {
    return `Cannot generate: ${model} supports at most ${range.max} frames (you requested ${frames}). Lower the frame count, or install a model that makes longer clips (e.g. FramePack or Wan).`;
  }
  if (seconds !== undefined && seconds > range.max / 4 + 0.5) {
    return `Cannot generate: ${model} can make at most ~${Math.floor(range.max / 4)}s (${range.max} frames). You asked for ${seconds}s. Shorten it, or install a model that makes longer clips (e.g. FramePack or Wan).`;
  }
  return null;
}

export interface ClipDefaults {
  defFps: number;
  defFrames: number;
  maxFrames: number;
}

/** Frames and frame rate; when the frame limit cuts a timed clip, the rate drops so the clip keeps its length. */
export function resolveClip(args: ToolArgs, defaults: ClipDefaults): { frames: number; fps: number } {
  const givenFps = positiveArg(args.fps);
  let fps = givenFps !== undefined ? clamp(Math.round(givenFps), 1, 60) : defaults.defFps;
  const givenSeconds = numberArg(args.seconds);
  const seconds = givenSeconds !== undefined ? clamp(givenSeconds, 0, 60) : 0;
  let frames: number;
  if (seconds > 0) frames = Math.round(seconds * fps);
  else frames = requestedFrames(args) ?? defaults.defFrames;
  frames = clamp(frames, 1, Math.max(1, defaults.maxFrames));
  if (seconds > 0 && seconds - frames / fps > 0.25) fps = clamp(Math.round(frames / seconds), 4, 60);
  return { frames, fps };
}

// ---- sizes ---------------------------------------------------------------------------

const roundTo = (value: number, step: number, least: number) => Math.max(least, Math.round(value / step) * step);

/** The render size of an image-to-video family for a start image of w × h. */
export function resolveI2VResolution(family: string, w: number, h: number): { width: number; height: number } {
  const usable = Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0;
  if (!usable) {
    if (family === "minimaxh3") return { width: 1344, height: 768 };
    if (family === "ltx25") return { width: 1280, height: 704 };
    if (family === "svd" || family === "wan22") return { width: 1024, height: 576 };
    return { width: 768, height: 768 };
  }
  switch (family) {
    case "svd":
      return w / h >= 0.95 ? { width: 1024, height: 576 } : { width: 576, height: 1024 };
    case "ltx25": {
      const scale = Math.sqrt((1280 * 704) / (w * h));
      return { width: roundTo(w * scale, 64, 256), height: roundTo(h * scale, 64, 256) };
    }
    case "minimaxh3": {
      const ratio = w / h;
      let width = ratio >= 1 ? 768 * ratio : 768;
      let height = ratio >= 1 ? 768 : 768 / ratio;
      const limit = 1344 * 768;
      if (width * height > limit) {
        const scale = Math.sqrt(limit / (width * height));
        width *= scale;
        height *= scale;
      }
      return { width: roundTo(width, 32, 32), height: roundTo(height, 32, 32) };
    }
    case "wan22": {
      const scale = w * h > 600_000 ? Math.sqrt(600_000 / (w * h)) : 1;
      return { width: roundTo(w * scale, 32, 64), height: roundTo(h * scale, 32, 64) };
    }
    default: {
      const scale = Math.min(1, 768 / Math.max(w, h));
      return { width: roundTo(w * scale, 16, 64), height: roundTo(h * scale, 16, 64) };
    }
  }
}

const FULL_FIGURE =
  /\b(?:full[\s-]?body|whole[\s-]body|entire[\s-]body|full[\s-]figure|full[\s-]length|full[\s-]shot|long[\s-]shot|head[\s-]to[\s-](?:toes?|feet|foot))\b/i;

/** The prompt asks for a whole person, head to toe. */
export function isFullFigurePrompt(prompt: string): boolean {
  return FULL_FIGURE.test(prompt);
}

/** A tall size for a family whose default width is w. */
export function portraitSize(defaultWidth: number): { width: number; height: number } {
  if (defaultWidth <= 576) return { width: 512, height: 768 };
  if (defaultWidth <= 1100) return { width: 832, height: 1216 };
  if (defaultWidth <= 1400) return { width: 1056, height: 1584 };
  return { width: roundTo(defaultWidth * Math.sqrt(2 / 3), 64, 64), height: roundTo(defaultWidth * Math.sqrt(3 / 2), 64, 64) };
}
