// mid, wav and mp3 files from a JSON spec: music written as MIDI or
// synthesised, or a "speech" text spoken by the cloud. The MP3 encoder is
// loaded only for mp3.
import { jsonSpec } from "./base64_body";
import { readMusicSpec } from "./audio_spec";
import { buildMidi } from "./midi";
import { speechBuffer } from "./speech";
import { synthesize } from "./synth";
import { encodeWav } from "./wav";

export interface AudioDeps {
  /** Opens the context used to decode speech; it is closed when the build ends. */
  openContext?: () => AudioContext;
  synthesize?: typeof synthesize;
  speechBuffer?: typeof speechBuffer;
}

function channelsOf(buffer: AudioBuffer): Float32Array[] {
  const channels: Float32Array[] = [];
  for (let index = 0; index < Math.min(2, buffer.numberOfChannels); index++) channels.push(buffer.getChannelData(index));
  return channels;
}

export async function buildAudio(kind: string, text: string, deps: AudioDeps = {}): Promise<Blob> {
  const spec = jsonSpec(text);
  if (kind === "mid") {
    return new Blob([buildMidi(readMusicSpec(spec)) as BlobPart], { type: "audio/midi" });
  }
  let sound: AudioBuffer;
  if (typeof spec.speech === "string") {
    const context = (deps.openContext ?? (() => new AudioContext()))();
    try {
      sound = await (deps.speechBuffer ?? speechBuffer)(spec.speech, context);
    } finally {
      await context.close().catch(() => undefined);
    }
  } else {
    sound = await (deps.synthesize ?? synthesize)(readMusicSpec(spec));
  }
  if (kind === "mp3") {
    const { encodeMp3 } = await import("./mp3");
    return new Blob([(await encodeMp3(channelsOf(sound), sound.sampleRate)) as BlobPart], { type: "audio/mpeg" });
  }
  return new Blob([encodeWav(channelsOf(sound), sound.sampleRate) as BlobPart], { type: "audio/wav" });
}
