// Read-aloud of answers: the answer's text made speakable, the speech made by
// the local Piper voice (`synthesize`) or the external endpoint of the
// settings (`synthesize_external`), and one clip playing at a time.
import { create } from "zustand";
import { base64ToBlob } from "../attachments/image_prepare";
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { useChatStore } from "../chat/store";
import { stripThinkingForDisplay } from "../chat/texttools/thinking";
import { useHintStore } from "../hints";
import { errorMessage } from "../onboarding/installer_text";
import { useSettingsStore } from "../stores/settings_store";
import { useVoiceStore, type VoiceSettings } from "../voice";

export const READ_ALOUD_HINT = "read-aloud-failed";
export const READ_ALOUD_TEXTS = {
  stop: "Stop reading aloud",
  noExternalAddress:
    "Read-aloud is set to an external endpoint, but its address is empty. Enter it under Settings → Voice & Remote → Speech, or switch the engine back to Piper neural.",
  piperMissing:
    "Read-aloud is not installed. Install Piper under Settings → Voice & Remote → Speech (Text-to-Speech, Download & Install), then send again.",
  lead: "Read-aloud failed: ",
} as const;

/** The answer as it should be spoken: no reasoning, no code, no markdown marks. */
export function speakableText(content: string): string {
  return stripThinkingForDisplay(content)
    .replace(/```[\s\S]*?(?:```|$)/g, " ")
    .replace(/`([^`\n]*)`/g, "$1")
    .replace(/!\[[^\]]*\]\([^)]*\)/g, " ")
    .replace(/\[([^\]]+)\]\([^)]*\)/g, "$1")
    .replace(/^\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+|\d+[.)]\s+)/gm, "")
    .replace(/(\*\*|__|\*|_|~~)(?=\S)([\s\S]*?\S)\1/g, "$2")
    .replace(/^\s*(?:[-*_]\s*){3,}$/gm, " ")
    .replace(/\|/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

type SpeechSettings = Pick<VoiceSettings, "ttsMode" | "piperVoice" | "externalTtsUrl" | "externalTtsVoice">;

/** The speech of `text` as a playable clip; fails with the backend's words. */
export async function synthesizeSpeech(text: string, settings: SpeechSettings): Promise<Blob> {
  let reply: unknown;
  if (settings.ttsMode === "external") {
    const url = settings.externalTtsUrl.trim();
    if (!url) throw new Error(READ_ALOUD_TEXTS.noExternalAddress);
    const voice = settings.externalTtsVoice.trim();
    reply = await backendCall("synthesize_external", { text, url, ...(voice ? { voice } : {}) });
  } else {
    reply = await backendCall("synthesize", { text, voice: settings.piperVoice });
  }
  const answer = reply && typeof reply === "object" ? (reply as { audio_base64?: unknown; mime?: unknown }) : {};
  if (typeof answer.audio_base64 !== "string" || !answer.audio_base64) throw new Error("the speech engine returned no audio");
  return base64ToBlob(answer.audio_base64, typeof answer.mime === "string" ? answer.mime : "audio/wav");
}

/** One sentence about a failed read-aloud, with what to do about it. */
export function readAloudFailureText(error: unknown, ttsMode: string): string {
  const message = errorMessage(error).trim();
  if (message === READ_ALOUD_TEXTS.noExternalAddress) return message;
  const coded = /^(no_voice|no_python): (.*)$/s.exec(message);
  if (coded) {
    const rest = coded[2].trim();
    return READ_ALOUD_TEXTS.lead + (coded[1] === "no_python" ? `Python is missing, ${rest}` : rest);
  }
  if (ttsMode !== "external" && /No module named '?piper/.test(message)) return READ_ALOUD_TEXTS.piperMissing;
  const text = message || "the speech engine did not answer";
  return READ_ALOUD_TEXTS.lead + (/[.!?]$/.test(text) ? text : `${text}.`);
}

interface ReadAloudState {
  /** The message being read, or null when nothing plays. */
  speaking: string | null;
}

export const useReadAloudStore = create<ReadAloudState>()(() => ({ speaking: null }));

let current: { audio: HTMLAudioElement; url: string } | null = null;
let generation = 0;

function release(): void {
  if (!current) return;
  current.audio.pause();
  current.audio.removeAttribute("src");
  URL.revokeObjectURL(current.url);
  current = null;
}

/** Stops what is being read, and any speech still being made for it. */
export function stopSpeaking(): void {
  generation += 1;
  release();
  useReadAloudStore.setState({ speaking: null });
}

/** Speaks the text (stopping what was playing); fails with the engine's or the player's error. */
export async function speak(text: string, key: string): Promise<void> {
  stopSpeaking();
  const mine = generation;
  useReadAloudStore.setState({ speaking: key });
  const clip = await synthesizeSpeech(text, useVoiceStore.getState()).catch((error) => {
    if (mine === generation) useReadAloudStore.setState({ speaking: null });
    throw error;
  });
  if (mine !== generation) return;
  const url = URL.createObjectURL(clip);
  const audio = new Audio(url);
  current = { audio, url };
  const finished = () => {
    if (current?.audio !== audio) return;
    release();
    useReadAloudStore.setState({ speaking: null });
  };
  audio.addEventListener("ended", finished);
  audio.addEventListener("error", finished);
  try {
    await audio.play();
  } catch (error) {
    finished();
    throw error;
  }
}

/** Whether finished answers are read aloud now (local mode only). */
export function autoReadAloudOn(): boolean {
  const voice = useVoiceStore.getState();
  return voice.ttsEnabled && voice.autoReadAloud && useSettingsStore.getState().settings.appMode !== "cloud";
}

/** Reads a finished answer aloud when the settings ask for it; a failure shows as a hint. */
export async function readAnswerAloud(conversationId: string, messageId: string): Promise<void> {
  if (!autoReadAloudOn()) return;
  const conversation = useChatStore.getState().conversations.find((entry) => entry.id === conversationId);
  const message = conversation?.messages.find((entry) => entry.id === messageId);
  if (!message || message.role !== "assistant" || message.hidden) return;
  const text = speakableText(message.content);
  if (!text) return;
  const mode = useVoiceStore.getState().ttsMode;
  try {
    await speak(text, messageId);
    useHintStore.getState().dismiss(READ_ALOUD_HINT);
  } catch (error) {
    const reason = readAloudFailureText(error, mode);
    logger.warn("[voice] read-aloud failed", { error: errorMessage(error) });
    if (mode !== "external") useVoiceStore.getState().setTtsAvailable(false, reason);
    useHintStore.getState().show({ id: READ_ALOUD_HINT, text: reason, ton: "error" });
  }
}
