// Frames taken from a video in the page: evenly across the clip for a
// training set or a saved character, and a clip's last frame as the source
// for Extend.
export const FRAME_COUNT_MIN = 4;
export const FRAME_COUNT_MAX = 20;
export const FRAME_COUNT_DEFAULT = 8;
export const FRAME_LIMIT = 30;
export const VIDEO_WAIT_MS = 15_000;
const FRAME_JPEG_QUALITY = 0.92;

export const NO_LENGTH_TEXT = "Could not read how long this video is.";
export const NO_PICTURE_TEXT = "The video has no picture yet. Let it load, then try again.";
export const FRAME_UNREADABLE_TEXT = "Could not read this frame.";

export function clampFrameCount(count: number): number {
  if (!Number.isFinite(count)) return FRAME_COUNT_DEFAULT;
  return Math.min(FRAME_COUNT_MAX, Math.max(FRAME_COUNT_MIN, Math.round(count)));
}

/** The moments frames are taken at: the middle of each of `count` equal parts. */
export function frameTimes(duration: number, count: number): number[] {
  const n = clampFrameCount(count);
  return Array.from({ length: n }, (_, i) => ((i + 0.5) * duration) / n);
}

function waitFor(video: HTMLVideoElement, event: string, what: string, signal?: AbortSignal, limitMs = VIDEO_WAIT_MS): Promise<void> {
  return new Promise((resolve, reject) => {
    const finish = (error?: Error) => {
      clearTimeout(timer);
      video.removeEventListener(event, onEvent);
      video.removeEventListener("error", onError);
      signal?.removeEventListener("abort", onAbort);
      if (error) reject(error);
      else resolve();
    };
    const onEvent = () => finish();
    const onError = () => finish(new Error(`Could not ${what}.`));
    const onAbort = () => finish(new DOMException("Aborted", "AbortError"));
    const timer = setTimeout(() => finish(new Error(`Could not ${what}: the video did not answer.`)), limitMs);
    video.addEventListener(event, onEvent, { once: true });
    video.addEventListener("error", onError, { once: true });
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/** A video element with the clip's metadata loaded. */
export async function loadVideo(url: string, signal?: AbortSignal): Promise<HTMLVideoElement> {
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  video.playsInline = true;
  if (!url.startsWith("blob:") && !url.startsWith("data:")) video.crossOrigin = "anonymous";
  const loaded = waitFor(video, "loadeddata", "load the video", signal);
  video.src = url;
  await loaded;
  return video;
}

export async function seekTo(video: HTMLVideoElement, time: number, signal?: AbortSignal): Promise<void> {
  const seeked = waitFor(video, "seeked", "move through the video", signal);
  video.currentTime = time;
  await seeked;
}

function toBlob(canvas: HTMLCanvasElement, type: string, quality?: number): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob(resolve, type, quality);
    } catch {
      resolve(null);
    }
  });
}

/** The frame the video shows now, as a JPEG. */
export async function captureFrame(video: HTMLVideoElement): Promise<Blob> {
  if (!video.videoWidth || !video.videoHeight) throw new Error(NO_PICTURE_TEXT);
  const canvas = document.createElement("canvas");
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new Error(FRAME_UNREADABLE_TEXT);
  context.drawImage(video, 0, 0, canvas.width, canvas.height);
  const blob = await toBlob(canvas, "image/jpeg", FRAME_JPEG_QUALITY);
  if (!blob) throw new Error(FRAME_UNREADABLE_TEXT);
  return blob;
}

/** `count` frames evenly across an already loaded video. */
export async function takeFrames(video: HTMLVideoElement, count: number, signal?: AbortSignal, onFrame?: (done: number) => void): Promise<Blob[]> {
  const duration = video.duration;
  if (!Number.isFinite(duration) || duration <= 0) throw new Error(NO_LENGTH_TEXT);
  const frames: Blob[] = [];
  for (const time of frameTimes(duration, count)) {
    await seekTo(video, time, signal);
    frames.push(await captureFrame(video));
    onFrame?.(frames.length);
  }
  return frames;
}

// ---- the last frame for Extend ----

export const READING_LAST_FRAME_TEXT = "Reading last frame…";
const FALLBACK_SIZE = { width: 832, height: 480 };

export function lastFrameName(clipName: string): string {
  const base = clipName.split(/[\\/]/).pop() || "clip";
  const stem = base.includes(".") ? base.slice(0, base.lastIndexOf(".")) : base;
  return `${stem || "clip"}_lastframe.png`;
}

function clipError(step: string, limitMs: number) {
  return (video: HTMLVideoElement, event: string) =>
    new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(step)), limitMs);
      video.addEventListener(event, () => (clearTimeout(timer), resolve()), { once: true });
      video.addEventListener("error", () => (clearTimeout(timer), reject(new Error(step))), { once: true });
    });
}

/** The clip's last frame as a PNG file; failures read "Could not read the clip: " + why. */
export async function readLastFrame(url: string, clipName: string, limitMs = VIDEO_WAIT_MS): Promise<File> {
  try {
    const video = document.createElement("video");
    video.muted = true;
    video.preload = "auto";
    if (!url.startsWith("blob:") && !url.startsWith("data:")) video.crossOrigin = "anonymous";
    const metadata = clipError("could not read the video", limitMs)(video, "loadedmetadata");
    video.src = url;
    await metadata;
    let duration = video.duration;
    if (!Number.isFinite(duration) || duration <= 0) {
      // The browser learns such a clip's length only at its far end.
      const end = clipError("could not seek the video", limitMs)(video, "seeked");
      video.currentTime = 1e9;
      await end;
      duration = Number.isFinite(video.duration) && video.duration > 0 ? video.duration : 1;
    }
    const seeked = clipError("could not seek the video", limitMs)(video, "seeked");
    video.currentTime = Math.max(0, duration - 0.05);
    await seeked;
    const canvas = document.createElement("canvas");
    canvas.width = video.videoWidth || FALLBACK_SIZE.width;
    canvas.height = video.videoHeight || FALLBACK_SIZE.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("could not capture the frame");
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    const blob = await toBlob(canvas, "image/png");
    if (!blob) throw new Error("could not capture the frame");
    return new File([blob], lastFrameName(clipName), { type: "image/png" });
  } catch (error) {
    throw new Error(`Could not read the clip: ${error instanceof Error ? error.message : String(error)}`);
  }
}
