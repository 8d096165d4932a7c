// A whole website or project as one zip: "===path===" lines start files, the
// text before the first belongs to "index.html".
import { FileBuildError } from "./errors";

export const ZIP_MAX_FILES = 60;
export const ZIP_MAX_PATH = 120;

const FILE_LINE = /^={3,}\s*(.*?)\s*={3,}$/;

export interface ZipEntry {
  path: string;
  text: string;
}

/** The path as stored, or null when the file must be skipped. */
export function zipEntryPath(raw: string): string | null {
  const path = raw.replace(/\\/g, "/").replace(/^\/+/, "");
  if (!path || path.length > ZIP_MAX_PATH) return null;
  if (path.split("/").some((segment) => segment === "" || segment === "..")) return null;
  return path;
}

/** The files a zip text names, in order, with the skipping and the limit applied. */
export function zipEntries(text: string): ZipEntry[] {
  const parts: { path: string; lines: string[] }[] = [{ path: "index.html", lines: [] }];
  for (const line of text.replace(/\r/g, "").split("\n")) {
    const match = FILE_LINE.exec(line.trim());
    if (match) parts.push({ path: match[1], lines: [] });
    else parts[parts.length - 1].lines.push(line);
  }
  const entries: ZipEntry[] = [];
  for (const part of parts) {
    if (entries.length >= ZIP_MAX_FILES) break;
    const body = part.lines.join("\n");
    const path = zipEntryPath(part.path);
    if (path === null || !body.trim()) continue;
    entries.push({ path, text: body.replace(/^\n+|\n+$/g, "") + "\n" });
  }
  return entries;
}

export async function buildZip(text: string): Promise<Blob> {
  const entries = zipEntries(text);
  if (!entries.length) throw new FileBuildError("empty");
  const { default: JSZip } = await import("jszip");
  const zip = new JSZip();
  // Only the files themselves: no separate folder entries.
  for (const entry of entries) zip.file(entry.path, entry.text, { createFolders: false });
  return zip.generateAsync({ type: "blob", mimeType: "application/zip", compression: "DEFLATE" });
}
