// "Open folder": the backend shows the folder in the system's file manager
// (it opens only folders inside the model folders it knows). When no file
// manager can be started, or the call fails otherwise, the row offers "Copy
// folder path" instead, which hands the path to the clipboard.
import { backendCall } from "../bridge/backend";
import type { InstalledEntry } from "./installed";

export const COPIED_TEXT = (folder: string) => `Copied the folder path: ${folder}`;
export const CLIPBOARD_FAILED_TEXT = (folder: string) => `The clipboard is not available here. The folder is ${folder}`;

function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error ?? "");
  return text.trim() || "The folder could not be opened.";
}

// Opens the entry's folder; answers null when it opened, else the sentence to show.
export async function openEntryFolder(entry: Pick<InstalledEntry, "folder">): Promise<string | null> {
  if (!entry.folder) return null;
  try {
    await backendCall("open_model_folder", { path: entry.folder });
    return null;
  } catch (error) {
    return errorText(error);
  }
}

export async function copyEntryFolder(entry: Pick<InstalledEntry, "folder">): Promise<string | null> {
  if (!entry.folder) return null;
  try {
    await navigator.clipboard.writeText(entry.folder);
    return COPIED_TEXT(entry.folder);
  } catch {
    return CLIPBOARD_FAILED_TEXT(entry.folder);
  }
}
