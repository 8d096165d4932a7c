// The JSON spec of a gif or mp4 block: slides with their texts, colours and
// lengths, and the frame size and rate of the kind, read with the clamps
// that keep a clip sane.
import { clamp } from "./audio_spec";
import { FileBuildError } from "./errors";

export type VideoKind = "gif" | "mp4";

export interface Slide {
  text: string;
  sub: string;
  seconds: number;
  bg: string;
  bg2: string;
  color: string;
  accent: string;
  image: boolean;
}

export interface VideoSpec {
  kind: VideoKind;
  slides: Slide[];
  width: number;
  height: number;
  fps: number;
  narration: string;
}

const MAX_SLIDES = 30;

const LIMITS = {
  gif: { fps: 8, width: 640, minSide: 160, maxWidth: 640, maxHeight: 640, maxSeconds: 30 },
  mp4: { fps: 24, width: 1280, minSide: 160, maxWidth: 1920, maxHeight: 1080, maxSeconds: 180 },
} as const;

const even = (value: number) => Math.round(value / 2) * 2;
const text = (value: unknown, fallback = "") => (typeof value === "string" ? value : value == null ? fallback : String(value));
const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

function readSlide(raw: unknown): Slide {
  const record = typeof raw === "string" ? { text: raw } : raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  return {
    text: text(record.text),
    sub: text(record.sub),
    seconds: clamp(number(record.seconds) ?? 3, 1, 20),
    bg: text(record.bg, "#101014") || "#101014",
    bg2: text(record.bg2, "#2a0d0d") || "#2a0d0d",
    color: text(record.color, "#ffffff") || "#ffffff",
    accent: text(record.accent, "#ff3b30") || "#ff3b30",
    image: Boolean(record.image),
  };
}

export function readVideoSpec(kind: VideoKind, spec: Record<string, unknown>): VideoSpec {
  const limits = LIMITS[kind];
  const rawSlides = Array.isArray(spec.slides) && spec.slides.length ? spec.slides : [{ text: text(spec.text, "Hello") }];
  const width = even(clamp(number(spec.width) ?? limits.width, limits.minSide, limits.maxWidth));
  const height = even(clamp(number(spec.height) ?? (width * 9) / 16, limits.minSide, limits.maxHeight));
  return {
    kind,
    slides: rawSlides.slice(0, MAX_SLIDES).map(readSlide),
    width,
    height,
    fps: limits.fps,
    narration: kind === "mp4" ? text(spec.narration).trim() : "",
  };
}

export function totalSeconds(video: VideoSpec): number {
  return video.slides.reduce((total, slide) => total + slide.seconds, 0);
}

/** Fails with "long" when the clip passes its kind's limit (30 s for GIF, 180 s for MP4). */
export function checkLength(video: VideoSpec): void {
  if (totalSeconds(video) > LIMITS[video.kind].maxSeconds) throw new FileBuildError("long");
}

/** The slides with the last one stretched to the narration plus half a second, when the narration is longer. */
export function stretchToNarration(video: VideoSpec, narrationSeconds: number): VideoSpec {
  const total = totalSeconds(video);
  if (narrationSeconds <= total) return video;
  const slides = video.slides.slice();
  const last = slides[slides.length - 1];
  slides[slides.length - 1] = { ...last, seconds: last.seconds + narrationSeconds + 0.5 - total };
  return { ...video, slides };
}

export interface FramePlace {
  slide: number;
  /** Seconds since the slide began. */
  t: number;
}

/** Every frame's slide and time within it: the last slide whose start is not after the frame's time. */
export function framePlaces(video: VideoSpec): FramePlace[] {
  const starts: number[] = [];
  let start = 0;
  for (const slide of video.slides) {
    starts.push(start);
    start += slide.seconds;
  }
  const count = Math.round(start * video.fps);
  const places: FramePlace[] = [];
  for (let frame = 0, slide = 0; frame < count; frame++) {
    const time = frame / video.fps;
    while (slide + 1 < starts.length && starts[slide + 1] <= time) slide++;
    places.push({ slide, t: time - starts[slide] });
  }
  return places;
}
