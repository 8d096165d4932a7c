// One dictation take through the local speech recognition: the clip goes to
// `transcribe`, and the reply becomes the text for the composer or one clear
// sentence about what went wrong and what to do next.
import { backendCall } from "../bridge/backend";
import { bytesToBase64 } from "../comfy/files";
import { errorMessage } from "../onboarding/installer_text";
import { clipToWav } from "./wav";

export const DICTATION_TEXTS = {
  noSpeech: "No speech detected, try again",
  failed: "Transcription failed, check the microphone and try again",
  notInstalled: "Speech recognition is not installed yet. Install it once, then click the microphone again.",
  installing: "Installing speech recognition… This can take a few minutes.",
  installed: "Speech recognition is ready. Click the microphone to dictate.",
  install: "Install speech recognition",
  start: "Dictate",
  stop: "Stop and transcribe",
  transcribing: "Transcribing…",
  checking: "Checking speech recognition…",
} as const;

export type DictationOutcome =
  | { kind: "text"; text: string }
  | { kind: "empty" }
  | { kind: "not-installed" }
  | { kind: "failed"; message: string };

// Backend failures whose own words already say what to do.
const SPOKEN_FAILURES = ["Whisper unavailable:", "Speech-to-text is missing", "Speech-to-text could not start:"];
const NOT_INSTALLED = "Speech-to-text needs faster-whisper";

/** The reply of `transcribe` (or its failure) as what the composer shows. */
export function dictationOutcome(reply: unknown, failure?: unknown): DictationOutcome {
  if (failure !== undefined) {
    const message = errorMessage(failure).trim();
    if (message.startsWith(NOT_INSTALLED)) return { kind: "not-installed" };
    if (SPOKEN_FAILURES.some((lead) => message.startsWith(lead))) return { kind: "failed", message };
    return { kind: "failed", message: DICTATION_TEXTS.failed };
  }
  const answer = reply && typeof reply === "object" ? (reply as { transcript?: unknown; error?: unknown }) : {};
  if (typeof answer.error === "string" && answer.error.trim()) return { kind: "failed", message: DICTATION_TEXTS.failed };
  const text = typeof answer.transcript === "string" ? answer.transcript.trim() : "";
  return text ? { kind: "text", text } : { kind: "empty" };
}

/** "Recording… 0:07. Click the microphone again to stop." */
export function recordingText(elapsedMs: number): string {
  const seconds = Math.max(0, Math.floor(elapsedMs / 1000));
  const clock = `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
  return `Recording… ${clock}. Click the microphone again to stop.`;
}

/** The composer's text with the dictated text added after it. */
export function withDictatedText(current: string, dictated: string): string {
  if (!current) return dictated;
  return /\s$/.test(current) ? current + dictated : `${current} ${dictated}`;
}

/** Transcribes one recorded clip; never throws. */
export async function transcribeClip(clip: Blob): Promise<DictationOutcome> {
  if (clip.size === 0) return { kind: "empty" };
  const wav = await clipToWav(clip);
  const bytes = wav ?? new Uint8Array(await clip.arrayBuffer());
  const contentType = wav ? "audio/wav" : clip.type;
  try {
    const reply = await backendCall("transcribe", { audioBase64: bytesToBase64(bytes), contentType });
    return dictationOutcome(reply);
  } catch (error) {
    return dictationOutcome(undefined, error);
  }
}
