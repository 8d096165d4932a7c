// gif and mp4 files from a slide spec: frames drawn on a canvas, then an
// animated GIF or an H.264 MP4 with an optional spoken narration.
import { jsonSpec } from "./base64_body";
import type { FileProgress } from "./file_progress";
import { FileBuildError } from "./errors";
import { encodeGif } from "./gif_writer";
import { aacConfig, encodeMp4, pickH264Profile, webCodecsVideo } from "./mp4_writer";
import { speechBuffer } from "./speech";
import { drawSlideFrame } from "./video_frames";
import { checkLength, framePlaces, readVideoSpec, stretchToNarration, type VideoKind, type VideoSpec } from "./video_spec";

export const RECORDING_VOICE_TEXT = "Recording the voice…";

export interface VideoDeps {
  /** Opens the context used to decode the narration; it is closed when the build ends. */
  openContext?: () => AudioContext;
  speechBuffer?: typeof speechBuffer;
}

type Picture = HTMLImageElement;

async function loadPicture(source: string): Promise<Picture> {
  try {
    const image = new Image();
    image.src = source;
    await image.decode();
    return image;
  } catch {
    throw new FileBuildError("badimg");
  }
}

function frameCanvas(video: VideoSpec): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = video.width;
  canvas.height = video.height;
  const context = canvas.getContext("2d", { willReadFrequently: video.kind === "gif" }) as CanvasRenderingContext2D | null;
  if (!context) throw new FileBuildError("encode");
  return { canvas, context };
}

/** A drawer for frame i of the clip, with the picture on the slides that ask for one. */
function frameDrawer(video: VideoSpec, context: CanvasRenderingContext2D, picture: Picture | null): (index: number) => void {
  const places = framePlaces(video);
  return (index) => {
    const place = places[index];
    const slide = video.slides[place.slide];
    drawSlideFrame(context, video.width, video.height, slide, place.t, slide.image ? picture : null);
  };
}

async function recordNarration(text: string, deps: VideoDeps, onProgress?: FileProgress): Promise<AudioBuffer> {
  onProgress?.(RECORDING_VOICE_TEXT);
  const context = (deps.openContext ?? (() => new AudioContext()))();
  try {
    return await (deps.speechBuffer ?? speechBuffer)(text, context);
  } finally {
    await context.close().catch(() => undefined);
  }
}

export async function buildVideo(
  kind: VideoKind,
  text: string,
  onProgress?: FileProgress,
  imageSource?: string | null,
  deps: VideoDeps = {},
): Promise<Blob> {
  let video = readVideoSpec(kind, jsonSpec(text));
  checkLength(video);
  const picture = imageSource && video.slides.some((slide) => slide.image) ? await loadPicture(imageSource) : null;
  if (kind === "gif") {
    const { context } = frameCanvas(video);
    const draw = frameDrawer(video, context, picture);
    const frames = framePlaces(video).length;
    const bytes = await encodeGif(frames, video.width, video.height, video.fps, (index) => {
      draw(index);
      return context.getImageData(0, 0, video.width, video.height).data;
    }, onProgress);
    return new Blob([bytes as BlobPart], { type: "image/gif" });
  }

  if (!webCodecsVideo()) throw new FileBuildError("novideo");
  const config = await pickH264Profile(video.width, video.height, video.fps);
  let narration: { samples: Float32Array; config: AudioEncoderConfig } | undefined;
  if (video.narration) {
    // Ask before the voice is spoken, so a web view without AAC spends nothing.
    await aacConfig(44_100);
    const voice = await recordNarration(video.narration, deps, onProgress);
    narration = { samples: voice.getChannelData(0), config: await aacConfig(voice.sampleRate) };
    video = stretchToNarration(video, voice.duration);
    checkLength(video);
  }
  const { canvas, context } = frameCanvas(video);
  const draw = frameDrawer(video, context, picture);
  const bytes = await encodeMp4({
    video: config,
    fps: video.fps,
    frameCount: framePlaces(video).length,
    drawFrame: (index) => {
      draw(index);
      return canvas;
    },
    narration,
    onProgress,
  });
  return new Blob([bytes as BlobPart], { type: "video/mp4" });
}
