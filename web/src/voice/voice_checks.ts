// Whether speech recognition and read-aloud work on this machine. Any
// failure answers "not available".
import { backendCall } from "../bridge/backend";
import { isDesktopShell } from "../bridge/shell";
import { useVoiceStore } from "./voice_store";

function availableIn(answer: unknown): boolean {
  return Boolean(answer && typeof answer === "object" && (answer as { available?: unknown }).available === true);
}

// In the shell `whisper_status`; in a browser the bridge maps it to
// "/local-api/transcribe-status".
export async function probeSpeechToText(): Promise<{ available: boolean }> {
  try {
    return { available: availableIn(await backendCall("whisper_status")) };
  } catch {
    return { available: false };
  }
}

export async function probeReadAloud(voice: string): Promise<{ available: boolean }> {
  if (!isDesktopShell()) return { available: false };
  try {
    return { available: availableIn(await backendCall("tts_status", { voice })) };
  } catch {
    return { available: false };
  }
}

export async function initWhisperCheck(): Promise<boolean> {
  const { available } = await probeSpeechToText();
  useVoiceStore.getState().setSttAvailable(available);
  return available;
}

export async function initTtsCheck(): Promise<boolean> {
  const { available } = await probeReadAloud(useVoiceStore.getState().piperVoice);
  useVoiceStore.getState().setTtsAvailable(available);
  return available;
}
