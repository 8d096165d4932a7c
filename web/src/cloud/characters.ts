// The user's trained characters on the cloud account, and saving one to disk
// through the backend's cloud-file transfer.
import { backendCall } from "../bridge/backend";
import { isDesktopShell, shellApi } from "../bridge/shell";
import { cloudFetch, cloudUrl, readCloudJson } from "./cloud_fetch";
import { CloudJobError } from "./errors";
import { getSessionToken } from "./session";

export interface CloudCharacter {
  id: string;
  name: string;
  trigger_word?: string | null;
  base_family?: string | null;
  [field: string]: unknown;
}

export type SaveCharacterStatus = "saved" | "cancelled" | "stopped";

export const SAVE_NEEDS_DESKTOP_TEXT = "Saving a character needs the desktop app.";
export const CLOUD_SIGNED_OUT_TEXT = "You are signed out of Velto Cloud. Sign in and try again.";

export async function listCloudCharacters(): Promise<CloudCharacter[]> {
  const body = await readCloudJson(await cloudFetch("/api/loras"));
  return Array.isArray(body.loras) ? (body.loras as CloudCharacter[]) : [];
}

export async function deleteCloudCharacter(id: string): Promise<void> {
  await readCloudJson(await cloudFetch(`/api/loras/${encodeURIComponent(id)}`, { method: "DELETE" }));
}

function fileStem(text: string | null | undefined): string {
  return (text ?? "")
    .normalize("NFKD")
    .replace(/[^A-Za-z0-9._ -]/g, "")
    .trim()
    .replace(/\s+/g, "-")
    .replace(/^[.-]+/, "")
    .slice(0, 80)
    .replace(/[.-]+$/, "");
}

/** A safe file name for a character's weights: its name, else its trigger word, else "character". */
export function characterFileName(name: string | null | undefined, triggerWord?: string | null): string {
  return `${fileStem(name) || fileStem(triggerWord) || "character"}.safetensors`;
}

export function characterSaveRefusedText(status: number): string {
  if (status === 401 || status === 403) return CLOUD_SIGNED_OUT_TEXT;
  if (status === 404) return "This character is no longer on your account.";
  if (status === 429) return "Too many downloads at once. Wait a minute and try again.";
  if (status >= 500) return `Velto Cloud could not prepare the file (${status}). Try again in a moment.`;
  return `The file could not be loaded (${status}). Try again.`;
}

// Download ids stay distinct for the page's life.
let downloadCounter = 0;

export interface SaveProgress {
  received: number;
  total: number;
}

/** Asks where to save a character's weights and downloads them there. */
export async function saveCloudCharacter(
  character: CloudCharacter,
  onProgress?: (progress: SaveProgress) => void,
  signal?: AbortSignal,
): Promise<SaveCharacterStatus> {
  if (!isDesktopShell()) throw new Error(SAVE_NEEDS_DESKTOP_TEXT);
  const token = await getSessionToken();
  if (!token) throw new CloudJobError(CLOUD_SIGNED_OUT_TEXT, { status: 401 });
  downloadCounter += 1;
  const id = `lora-${character.id}-${downloadCounter}`;
  const cancel = () => void backendCall("cancel_cloud_file", { id }).catch(() => undefined);
  if (signal?.aborted) {
    // Stopped before it began: no dialog and no transfer.
    cancel();
    return "stopped";
  }
  let unlisten: (() => void) | null = null;
  try {
    const shell = shellApi();
    if (onProgress && shell) {
      unlisten = await shell.listen("cloud-file-progress", (event) => {
        const payload = event.payload as { id?: unknown; received?: unknown; total?: unknown } | null;
        if (!payload || payload.id !== id) return;
        onProgress({ received: Number(payload.received) || 0, total: Number(payload.total) || 0 });
      });
    }
    signal?.addEventListener("abort", cancel, { once: true });
    const answer = await backendCall("save_cloud_file_dialog", {
      id,
      url: cloudUrl(`/api/loras/${encodeURIComponent(character.id)}/file`),
      authToken: token,
      defaultName: characterFileName(character.name, character.trigger_word),
      extension: "safetensors",
      extLabel: "Character weights",
    });
    if (answer?.status === "refused") {
      const code = Number(answer.code) || 0;
      throw new CloudJobError(characterSaveRefusedText(code), { status: code });
    }
    return (answer?.status as SaveCharacterStatus) ?? "saved";
  } finally {
    signal?.removeEventListener("abort", cancel);
    unlisten?.();
  }
}
