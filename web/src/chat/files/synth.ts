// Offline synthesis of a music spec: one oscillator per pitch with a short
// linear attack and release, mono at 44.1 kHz.
import { musicSeconds, type MusicSpec, type Wave } from "./audio_spec";

export const SYNTH_RATE = 44_100;
const ATTACK = 0.02;
const RELEASE = 0.06;
const TAIL = 0.02;

export interface ScheduledTone {
  frequency: number;
  wave: Wave;
  start: number;
  end: number;
  peak: number;
}

export function frequencyOf(midi: number): number {
  return 440 * 2 ** ((midi - 69) / 12);
}

/** Every tone of the music block, with its start and end in seconds. */
export function synthSchedule(music: MusicSpec): ScheduledTone[] {
  const secondsPerBeat = 60 / music.bpm;
  const tones: ScheduledTone[] = [];
  for (const track of music.tracks) {
    let time = 0;
    for (const note of track.notes) {
      const length = note.beats * secondsPerBeat;
      const peak = 0.22 / Math.max(1, note.pitches.length, music.tracks.length * 0.7);
      for (const pitch of note.pitches) {
        tones.push({ frequency: frequencyOf(pitch), wave: track.wave, start: time, end: time + length, peak });
      }
      time += length;
    }
  }
  return tones;
}

export type OfflineContextFactory = (channels: number, length: number, rate: number) => OfflineAudioContext;

const defaultFactory: OfflineContextFactory = (channels, length, rate) => new OfflineAudioContext(channels, length, rate);

export async function synthesize(music: MusicSpec, makeContext: OfflineContextFactory = defaultFactory): Promise<AudioBuffer> {
  const seconds = musicSeconds(music);
  const context = makeContext(1, Math.ceil(seconds * SYNTH_RATE), SYNTH_RATE);
  for (const tone of synthSchedule(music)) {
    if (tone.start >= seconds) continue;
    const oscillator = context.createOscillator();
    oscillator.type = tone.wave;
    oscillator.frequency.value = tone.frequency;
    const gain = context.createGain();
    const attackEnd = Math.min(tone.start + ATTACK, tone.end);
    const holdEnd = Math.max(attackEnd, tone.end - RELEASE);
    gain.gain.setValueAtTime(0, tone.start);
    gain.gain.linearRampToValueAtTime(tone.peak, attackEnd);
    gain.gain.setValueAtTime(tone.peak, holdEnd);
    gain.gain.linearRampToValueAtTime(0, tone.end);
    oscillator.connect(gain).connect(context.destination);
    oscillator.start(tone.start);
    oscillator.stop(tone.end + TAIL);
  }
  return context.startRendering();
}
