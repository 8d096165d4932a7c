// An H.264 MP4 through the web view's WebCodecs encoders, with an optional
// AAC narration track, muxed with its index at the front. A web view without
// the encoders answers "novideo".
import { ArrayBufferTarget, Muxer } from "mp4-muxer";
import type { FileProgress } from "./file_progress";
import { FileBuildError } from "./errors";

export const H264_PROFILES = ["avc1.640028", "avc1.4d0028", "avc1.42001f"] as const;
export const AAC_CODEC = "mp4a.40.2";
const AAC_BITRATE = 96_000;
const AUDIO_BLOCK = 4096;
const MAX_QUEUED_FRAMES = 8;
const KEY_FRAME_SECONDS = 2;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function webCodecsVideo(): boolean {
  return typeof VideoEncoder !== "undefined" && typeof VideoFrame !== "undefined";
}

export function webCodecsAudio(): boolean {
  return typeof AudioEncoder !== "undefined" && typeof AudioData !== "undefined";
}

/** The first H.264 profile the encoder takes at this size, or "novideo". */
export async function pickH264Profile(width: number, height: number, fps: number): Promise<VideoEncoderConfig> {
  if (!webCodecsVideo()) throw new FileBuildError("novideo");
  for (const codec of H264_PROFILES) {
    const config: VideoEncoderConfig = { codec, width, height, bitrate: Math.round(width * height * 3.2), framerate: fps };
    const support = await VideoEncoder.isConfigSupported(config).catch(() => null);
    if (support?.supported) return config;
  }
  throw new FileBuildError("novideo");
}

/** The AAC settings for a narration, or "novideo" when the web view cannot encode it. */
export async function aacConfig(sampleRate: number): Promise<AudioEncoderConfig> {
  if (!webCodecsAudio()) throw new FileBuildError("novideo");
  const config: AudioEncoderConfig = { codec: AAC_CODEC, sampleRate, numberOfChannels: 1, bitrate: AAC_BITRATE };
  const support = await AudioEncoder.isConfigSupported(config).catch(() => null);
  if (!support?.supported) throw new FileBuildError("novideo");
  return config;
}

export interface Mp4Job {
  video: VideoEncoderConfig;
  fps: number;
  frameCount: number;
  /** Draws frame `index` onto the canvas the encoder reads. */
  drawFrame: (index: number) => CanvasImageSource;
  narration?: { samples: Float32Array; config: AudioEncoderConfig };
  onProgress?: FileProgress;
}

export async function encodeMp4(job: Mp4Job): Promise<Uint8Array> {
  const { video, fps, frameCount } = job;
  const muxer = new Muxer({
    target: new ArrayBufferTarget(),
    video: { codec: "avc", width: video.width, height: video.height, frameRate: fps },
    audio: job.narration ? { codec: "aac", numberOfChannels: 1, sampleRate: job.narration.config.sampleRate } : undefined,
    fastStart: "in-memory",
  });
  let failure: unknown = null;
  const videoEncoder = new VideoEncoder({
    output: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
    error: (error) => (failure ??= error),
  });
  videoEncoder.configure(video);
  const frameMicros = 1_000_000 / fps;
  try {
    for (let index = 0; index < frameCount; index++) {
      if (failure) throw failure;
      const frame = new VideoFrame(job.drawFrame(index), { timestamp: Math.round(index * frameMicros), duration: Math.round(frameMicros) });
      videoEncoder.encode(frame, { keyFrame: index % (KEY_FRAME_SECONDS * fps) === 0 });
      frame.close();
      if (index % 6 === 0) {
        job.onProgress?.(`Drawing frames ${index + 1} / ${frameCount}`);
        while (videoEncoder.encodeQueueSize > MAX_QUEUED_FRAMES) await wait(5);
      }
    }
    await videoEncoder.flush();
    if (job.narration) await encodeNarration(muxer, job.narration, (error) => (failure ??= error));
    if (failure) throw failure;
  } finally {
    if (videoEncoder.state !== "closed") videoEncoder.close();
  }
  muxer.finalize();
  return new Uint8Array(muxer.target.buffer);
}

async function encodeNarration(
  muxer: Muxer<ArrayBufferTarget>,
  narration: { samples: Float32Array; config: AudioEncoderConfig },
  onError: (error: unknown) => void,
): Promise<void> {
  const { samples, config } = narration;
  const encoder = new AudioEncoder({ output: (chunk, meta) => muxer.addAudioChunk(chunk, meta), error: onError });
  encoder.configure(config);
  try {
    for (let start = 0; start < samples.length; start += AUDIO_BLOCK) {
      const block = samples.slice(start, start + AUDIO_BLOCK);
      const data = new AudioData({
        format: "f32-planar",
        sampleRate: config.sampleRate,
        numberOfFrames: block.length,
        numberOfChannels: 1,
        timestamp: Math.round((start * 1_000_000) / config.sampleRate),
        data: block,
      });
      encoder.encode(data);
      data.close();
    }
    await encoder.flush();
  } finally {
    if (encoder.state !== "closed") encoder.close();
  }
}
