// The music spec of an audio file block: tracks of notes (pitch names and
// lengths in beats) and a tempo, read with the clamps that keep a file sane.

export const MAX_TRACKS = 4;
export const MAX_NOTES_PER_TRACK = 800;
export const DEFAULT_BPM = 100;
export const WAVES = ["sine", "square", "triangle", "sawtooth"] as const;
export type Wave = (typeof WAVES)[number];

export interface Note {
  /** MIDI numbers sounding together; empty for a rest. */
  pitches: number[];
  beats: number;
}

export interface Track {
  notes: Note[];
  wave: Wave;
}

export interface MusicSpec {
  tracks: Track[];
  bpm: number;
}

const SEMITONES: Readonly<Record<string, number>> = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const PITCH = /^([A-Ga-g])([#b]?)(-?\d)$/;

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** The MIDI number of a pitch name such as "C4" (60), "Bb3" or "F#-1"; null when unreadable. */
export function midiNumber(name: string): number | null {
  const match = PITCH.exec(name.trim());
  if (!match) return null;
  const accidental = match[2] === "#" ? 1 : match[2] === "b" ? -1 : 0;
  return (Number(match[3]) + 1) * 12 + SEMITONES[match[1].toUpperCase()] + accidental;
}

/** A note name's pitches: a chord joined by "+", or none for "R" and anything unreadable. */
export function notePitches(name: string): number[] {
  const pitches = name.split("+").map(midiNumber);
  return pitches.every((pitch): pitch is number => pitch !== null) ? pitches : [];
}

function noteBeats(value: unknown): number {
  const beats = typeof value === "number" ? value : typeof value === "string" && value.trim() ? Number(value) : NaN;
  return Number.isFinite(beats) ? clamp(beats, 0.05, 16) : 1;
}

function readNote(raw: unknown): Note {
  if (Array.isArray(raw)) return { pitches: notePitches(String(raw[0] ?? "")), beats: noteBeats(raw[1]) };
  if (raw && typeof raw === "object") {
    const record = raw as Record<string, unknown>;
    const name = record.note ?? record.n ?? record.name ?? record.pitch;
    return { pitches: notePitches(String(name ?? "")), beats: noteBeats(record.beats ?? record.d ?? record.len) };
  }
  return { pitches: notePitches(String(raw ?? "")), beats: 1 };
}

function readWave(value: unknown, fallback: Wave): Wave {
  return WAVES.includes(value as Wave) ? (value as Wave) : fallback;
}

function readTrack(raw: unknown, wave: Wave): Track {
  const record = raw && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const notes = Array.isArray(raw) ? raw : Array.isArray(record.notes) ? record.notes : [];
  return { notes: notes.slice(0, MAX_NOTES_PER_TRACK).map(readNote), wave: readWave(record.wave, wave) };
}

export function readMusicSpec(spec: Record<string, unknown>): MusicSpec {
  const wave = readWave(spec.wave, "triangle");
  const rawTracks = Array.isArray(spec.tracks) && spec.tracks.length ? spec.tracks : [{ notes: spec.notes }];
  const bpm = typeof spec.bpm === "number" && Number.isFinite(spec.bpm) ? clamp(spec.bpm, 40, 220) : DEFAULT_BPM;
  return { tracks: rawTracks.slice(0, MAX_TRACKS).map((track) => readTrack(track, wave)), bpm };
}

export function trackBeats(track: Track): number {
  return track.notes.reduce((total, note) => total + note.beats, 0);
}

/** Seconds of the synthesised sound: the longest track plus one second, 1 to 240. */
export function musicSeconds(music: MusicSpec): number {
  const longest = Math.max(0, ...music.tracks.map(trackBeats));
  return Math.min(240, Math.max(1, longest * (60 / music.bpm) + 1));
}
