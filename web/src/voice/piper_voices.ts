// The local read-aloud voices installed on this machine, and downloading one.
import { backendCall } from "../bridge/backend";
import { isDesktopShell } from "../bridge/shell";

/** Ids of the installed voices; none in a browser or when the list cannot be read. */
export async function installedPiperVoices(): Promise<string[]> {
  if (!isDesktopShell()) return [];
  try {
    const answer = await backendCall("installed_piper_voices");
    return Array.isArray(answer) ? answer.filter((voice): voice is string => typeof voice === "string") : [];
  } catch {
    return [];
  }
}

/** Downloads one voice; fails with the backend's error. */
export async function downloadPiperVoice(voice: string): Promise<void> {
  await backendCall("download_voice", { voice });
}
