// A recorded take as 16 kHz mono 16-bit WAV, the form speech recognition
// reads best and every decoder understands.
export const DICTATION_SAMPLE_RATE = 16_000;

/** The channels averaged into one. */
export function downmix(channels: readonly Float32Array[]): Float32Array {
  if (channels.length === 0) return new Float32Array(0);
  if (channels.length === 1) return channels[0];
  const length = Math.min(...channels.map((channel) => channel.length));
  const mono = new Float32Array(length);
  for (const channel of channels) {
    for (let i = 0; i < length; i += 1) mono[i] += channel[i] / channels.length;
  }
  return mono;
}

/** Samples in [-1, 1] (beyond is clipped) as a PCM WAV file. */
export function encodeWav(samples: Float32Array, sampleRate: number): Uint8Array {
  const bytes = new Uint8Array(44 + samples.length * 2);
  const view = new DataView(bytes.buffer);
  const ascii = (at: number, text: string) => {
    for (let i = 0; i < text.length; i += 1) bytes[at + i] = text.charCodeAt(i);
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + samples.length * 2, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i += 1) {
    const clipped = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(44 + i * 2, clipped < 0 ? clipped * 0x8000 : clipped * 0x7fff, true);
  }
  return bytes;
}

/**
 * The recorder's clip (webm or ogg from MediaRecorder) decoded and resampled
 * to 16 kHz mono WAV; null when this window cannot decode it, and the clip
 * then goes as it was recorded.
 */
export async function clipToWav(clip: Blob): Promise<Uint8Array | null> {
  const Offline = (globalThis as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext;
  if (!Offline) return null;
  try {
    const encoded = await clip.arrayBuffer();
    // Decoding needs a context; its rate is where the decoder resamples to.
    const decoder = new Offline(1, 1, DICTATION_SAMPLE_RATE);
    const decoded = await decoder.decodeAudioData(encoded);
    const channels: Float32Array[] = [];
    for (let i = 0; i < decoded.numberOfChannels; i += 1) channels.push(decoded.getChannelData(i));
    return encodeWav(downmix(channels), decoded.sampleRate);
  } catch {
    return null;
  }
}
