// Saving built or fetched bytes as a file: the shell's save dialog inside the
// desktop window, a download link in a plain browser.
import { backendCall } from "../bridge/backend";
import { isDesktopShell } from "../bridge/shell";

export function browserDownload(bytes: Uint8Array, fileName: string, type = "application/octet-stream"): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The click has handed the address to the download; release it afterwards.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** Saves the bytes under the chosen name; false when the save dialog was cancelled. */
export async function saveBytesAs(bytes: Uint8Array, fileName: string, extension: string): Promise<boolean> {
  if (!isDesktopShell()) {
    browserDownload(bytes, fileName);
    return true;
  }
  const saved = await backendCall("save_binary_file_dialog", {
    bytes,
    defaultName: fileName,
    extension,
    extLabel: extension.toUpperCase(),
  });
  return saved !== null && saved !== undefined;
}
