// "Copy folder path": the program has no command that opens an arbitrary
// folder in the file manager (links it opens are web and mail links only),
// so the row hands the folder's path to the clipboard to paste into one.
import type { InstalledEntry } from "./installed";

export const COPIED_TEXT = (folder: string) => `Copied the folder path: ${folder}`;
export const CLIPBOARD_FAILED_TEXT = (folder: string) => `The clipboard is not available here. The folder is ${folder}`;

export async function copyEntryFolder(entry: Pick<InstalledEntry, "folder">): Promise<string | null> {
  if (!entry.folder) return null;
  try {
    await navigator.clipboard.writeText(entry.folder);
    return COPIED_TEXT(entry.folder);
  } catch {
    return CLIPBOARD_FAILED_TEXT(entry.folder);
  }
}
