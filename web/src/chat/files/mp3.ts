// MP3 at 128 kbit/s from float channels, one 1152-sample frame at a time,
// giving the interface a turn every 400 frames.
import { Mp3Encoder } from "@breezystack/lamejs";

export const MP3_KBPS = 128;
const FRAME = 1152;
const FRAMES_PER_YIELD = 400;

const yieldToInterface = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function toInt16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let index = 0; index < samples.length; index++) {
    const sample = Math.max(-1, Math.min(1, samples[index] || 0));
    out[index] = sample < 0 ? sample * 32768 : sample * 32767;
  }
  return out;
}

export async function encodeMp3(channels: readonly Float32Array[], sampleRate: number): Promise<Uint8Array> {
  const used = channels.slice(0, 2).map(toInt16);
  if (!used.length) used.push(new Int16Array(0));
  const encoder = new Mp3Encoder(used.length, sampleRate, MP3_KBPS);
  const chunks: Uint8Array[] = [];
  const length = used[0].length;
  for (let start = 0, frame = 0; start < length; start += FRAME, frame++) {
    const left = used[0].subarray(start, start + FRAME);
    const right = used[1]?.subarray(start, start + FRAME);
    const chunk = right ? encoder.encodeBuffer(left, right) : encoder.encodeBuffer(left);
    if (chunk.length) chunks.push(chunk.slice());
    if ((frame + 1) % FRAMES_PER_YIELD === 0) await yieldToInterface();
  }
  const tail = encoder.flush();
  if (tail.length) chunks.push(tail.slice());
  const bytes = new Uint8Array(chunks.reduce((total, chunk) => total + chunk.length, 0));
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  return bytes;
}
