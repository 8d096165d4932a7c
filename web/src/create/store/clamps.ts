// How the setters of the Create store bound what they are given. A value
// that is not a number takes the lower bound unless a rule says otherwise.

function finite(value: unknown): number | null {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() ? Number(value) : NaN;
  return Number.isFinite(n) ? n : null;
}

export function clamp(value: unknown, min: number, max: number, fallback = min): number {
  const n = finite(value);
  return n === null ? fallback : Math.min(max, Math.max(min, n));
}

export function clampFloor(value: unknown, min: number, max: number, fallback = min): number {
  const n = finite(value);
  return n === null ? fallback : Math.min(max, Math.max(min, Math.floor(n)));
}

export function oneOf<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

/** Where a run of white space becomes one blank. */
function oneLine(text: string): string {
  return text.replace(/\s+/g, " ");
}

export const CLAMPS = {
  steps: (v: unknown) => clampFloor(v, 1, 200),
  hiresSteps: (v: unknown) => clampFloor(v, 1, 200),
  cfgScale: (v: unknown) => clamp(v, 0, 30),
  side: (v: unknown) => clampFloor(v, 64, 4096),
  seed: (v: unknown) => {
    const n = finite(v);
    return n === null ? -1 : Math.floor(n);
  },
  batchSize: (v: unknown) => clampFloor(v, 1, 8),
  /** 362 is the largest frame count any video frame rule allows. */
  frames: (v: unknown) => clampFloor(v, 1, 362),
  fps: (v: unknown) => clampFloor(v, 1, 60),
  cloudFrames: (v: unknown) => clampFloor(v, 1, 3600),
  denoise: (v: unknown) => clamp(v, 0, 1),
  editStrength: (v: unknown) => clamp(v, 0.05, 1, 1),
  hiresScale: (v: unknown) => clamp(Math.round((finite(v) ?? 1.1) * 10) / 10, 1.1, 3),
  hiresDenoise: (v: unknown) => clamp(v, 0.05, 1),
  clipSkip: (v: unknown) => clampFloor(v, 0, 12),
  growMaskBy: (v: unknown) => clampFloor(v, 0, 64),
  musicDuration: (v: unknown) => clampFloor(v, 5, 240),
  musicLyrics: (v: unknown) => String(v ?? "").slice(0, 2000),
  talkingWords: (v: unknown) => String(v ?? "").slice(0, 600),
  cloudImageCount: (v: unknown) => clampFloor(v, 1, 4, 1),
  improveWith: (v: unknown) => oneOf(v, ["auto", "chat", "official", "unfiltered"] as const, "auto"),
  qwenTextEncoder: (v: unknown) => oneOf(v, ["auto", "official", "unfiltered"] as const, "auto"),
  flag: (v: unknown) => v === true,
  videoShotCount: (v: unknown) => clampFloor(v, 1, 4, 1),
  videoShot: (v: unknown) => String(v ?? "").slice(0, 400),
  triggerWord: (v: unknown) => String(v ?? "").replace(/\s+/g, "").slice(0, 30),
  trainSteps: (v: unknown) => clampFloor(v, 100, 4000),
  trainCaption: (v: unknown) => String(v ?? "").replace(/\r\n|\r|\n/g, " ").slice(0, 200),
  trainVramPreset: (v: unknown) => oneOf(v, ["standard", "low-vram"] as const, "standard"),
  upscaleFactor: (v: unknown) => (v === 4 ? 4 : 2),
  selectedVae: (v: unknown) => (typeof v === "string" && v ? v : "auto"),
  /** Null when the value is not finite: the setter then changes nothing. */
  loraStrength: (v: unknown): number | null => {
    const n = typeof v === "number" && Number.isFinite(v) ? v : null;
    return n === null ? null : Math.round(Math.min(10, Math.max(-10, n)) * 100) / 100;
  },
  /** Runs of white space become one blank, trimmed, 40 characters, trimmed again. */
  folderName: (v: unknown) => (typeof v === "string" ? oneLine(v).trim().slice(0, 40).trim() : ""),
};
