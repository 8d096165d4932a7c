// Spoken text from the cloud speech endpoint, as one mono buffer: the text is
// cut into sentence chunks the endpoint takes and the pieces are joined.
import { CLOUD_TIMEOUT_TEXT, CLOUD_UNREACHABLE_TEXT, CloudJobError, NOT_SIGNED_IN_TEXT, cloudSpeech } from "../../cloud";
import { FileBuildError } from "./errors";

export const SPEECH_MAX_CHARS = 2200;
export const SPEECH_CHUNK_CHARS = 430;
export const SPEECH_CHUNK_CUT = 440;

/** The chunks sent one by one, from a text of any length and spacing. */
export function speechChunks(text: string): string[] {
  const clean = text.replace(/\s+/g, " ").trim().slice(0, SPEECH_MAX_CHARS);
  if (!clean) throw new FileBuildError("empty");
  const sentences = clean.split(/(?<=[.!?¿¡])\s+/);
  const chunks: string[] = [];
  let current = "";
  for (const sentence of sentences) {
    const joined = current ? `${current} ${sentence}` : sentence;
    if (current && joined.length > SPEECH_CHUNK_CHARS) {
      chunks.push(current);
      current = sentence;
    } else {
      current = joined;
    }
  }
  if (current) chunks.push(current);
  return chunks.map((chunk) => chunk.slice(0, SPEECH_CHUNK_CUT));
}

// The client's own failures (signed out, time-out, unreachable) keep their text.
const CLIENT_TEXTS = new Set([NOT_SIGNED_IN_TEXT, CLOUD_TIMEOUT_TEXT, CLOUD_UNREACHABLE_TEXT]);

function speechFailure(error: unknown): Error {
  if (error instanceof CloudJobError) {
    if (CLIENT_TEXTS.has(error.message)) return error;
    return new FileBuildError(error.code === "speech_limit" ? "speechlimit" : "speech");
  }
  return new FileBuildError("speech");
}

export type SpeechFetch = (text: string) => Promise<ArrayBuffer>;

export async function speechBuffer(text: string, context: BaseAudioContext, fetchSpeech: SpeechFetch = cloudSpeech): Promise<AudioBuffer> {
  const pieces: AudioBuffer[] = [];
  for (const chunk of speechChunks(text)) {
    let audio: ArrayBuffer;
    try {
      audio = await fetchSpeech(chunk);
    } catch (error) {
      throw speechFailure(error);
    }
    try {
      pieces.push(await context.decodeAudioData(audio));
    } catch {
      throw new FileBuildError("speech");
    }
  }
  const rate = pieces[0].sampleRate;
  const joined = context.createBuffer(1, pieces.reduce((total, piece) => total + piece.length, 0), rate);
  const target = joined.getChannelData(0);
  let offset = 0;
  for (const piece of pieces) {
    target.set(piece.getChannelData(0), offset);
    offset += piece.length;
  }
  return joined;
}
