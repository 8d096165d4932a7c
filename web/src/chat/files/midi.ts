// A Standard MIDI file (format 1, 128 ticks per beat): one track per music
// track, the tempo in the first. Small enough to write directly.
import type { MusicSpec } from "./audio_spec";

export const TICKS_PER_BEAT = 128;

function variableLength(value: number): number[] {
  const bytes = [value & 0x7f];
  let rest = value >> 7;
  while (rest > 0) {
    bytes.unshift((rest & 0x7f) | 0x80);
    rest >>= 7;
  }
  return bytes;
}

function chunk(type: string, body: number[]): number[] {
  const length = body.length;
  return [
    ...Array.from(type, (letter) => letter.charCodeAt(0)),
    (length >>> 24) & 0xff, (length >>> 16) & 0xff, (length >>> 8) & 0xff, length & 0xff,
    ...body,
  ];
}

export function buildMidi(music: MusicSpec): Uint8Array {
  const tempo = Math.round(60_000_000 / music.bpm);
  const tracks = music.tracks.map((track, index) => {
    const channel = index & 0x0f;
    const events: number[] = [];
    if (index === 0) events.push(0, 0xff, 0x51, 0x03, (tempo >> 16) & 0xff, (tempo >> 8) & 0xff, tempo & 0xff);
    let waitTicks = 0;
    for (const note of track.notes) {
      const ticks = Math.round(note.beats * TICKS_PER_BEAT);
      if (!note.pitches.length) {
        waitTicks += ticks;
        continue;
      }
      note.pitches.forEach((pitch, at) => events.push(...variableLength(at === 0 ? waitTicks : 0), 0x90 | channel, pitch & 0x7f, 100));
      note.pitches.forEach((pitch, at) => events.push(...variableLength(at === 0 ? ticks : 0), 0x80 | channel, pitch & 0x7f, 0));
      waitTicks = 0;
    }
    events.push(...variableLength(waitTicks), 0xff, 0x2f, 0x00);
    return chunk("MTrk", events);
  });
  const count = tracks.length;
  const header = chunk("MThd", [0, 1, (count >> 8) & 0xff, count & 0xff, 0, TICKS_PER_BEAT]);
  return Uint8Array.from([...header, ...tracks.flat()]);
}
