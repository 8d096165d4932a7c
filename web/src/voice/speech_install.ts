// Installs one speech engine through the backend: starts the job, then reads
// its status every 2 seconds until it completes, fails, or runs past the
// 10-minute limit. A status read that fails counts as no news.
import { backendCall } from "../bridge/backend";
import { errorMessage, withInstallerOutput } from "../onboarding/installer_text";

export type SpeechEngine = "stt" | "tts";

export const SPEECH_INSTALL_POLL_MS = 2_000;
export const SPEECH_INSTALL_LIMIT_MS = 600_000;
export const SPEECH_INSTALL_TOO_LONG_TEXT = "Install is taking unusually long, check the logs / try again.";

const LEADS: Record<SpeechEngine, string> = {
  stt: "Installing speech to text did not finish.",
  tts: "Installing read aloud did not finish.",
};

export interface InstallClock {
  sleep(ms: number): Promise<void>;
  now(): number;
}

const realClock: InstallClock = {
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
};

function startInstall(engine: SpeechEngine): Promise<unknown> {
  return engine === "stt" ? backendCall("install_whisper") : backendCall("install_tts");
}

function readStatus(engine: SpeechEngine): Promise<unknown> {
  return engine === "stt" ? backendCall("install_whisper_status") : backendCall("install_tts_status");
}

/** Runs the install; answers null when it completed, else the failure text to show. */
export async function runSpeechInstall(engine: SpeechEngine, clock: InstallClock = realClock): Promise<string | null> {
  const started = clock.now();
  try {
    await startInstall(engine);
  } catch (error) {
    return errorMessage(error) || LEADS[engine];
  }
  for (;;) {
    await clock.sleep(SPEECH_INSTALL_POLL_MS);
    let answer: Record<string, unknown> | null = null;
    try {
      const read = await readStatus(engine);
      answer = read && typeof read === "object" ? (read as Record<string, unknown>) : null;
    } catch {
      answer = null;
    }
    if (answer?.status === "complete") return null;
    if (answer?.status === "error") {
      const detail = typeof answer.error === "string" ? answer.error : "";
      return withInstallerOutput(LEADS[engine], detail ? [detail] : []);
    }
    if (clock.now() - started > SPEECH_INSTALL_LIMIT_MS) return SPEECH_INSTALL_TOO_LONG_TEXT;
  }
}
