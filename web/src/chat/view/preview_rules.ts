// Rules of the coding surface's file preview and explorer.
export const PREVIEW_MAX_CHARS = 200_000;
export const HIDDEN_ENTRIES: ReadonlySet<string> = new Set(["node_modules", ".git", "target", "dist"]);

export const EXPLORER_TEXTS = {
  header: "Coding Agent",
  selectFolder: "Select folder...",
  enterFolderPath: "Enter folder path:",
  refresh: "Refresh",
  emptyDirectory: "Empty directory",
  failedToRead: "Failed to read directory",
  noFolderBefore: "No folder picked. The agent works in ",
  noFolderAfter: ' until you click "Select folder..." above.',
  removeFolder: "Remove the working directory",
  openInAndroidStudio: "Open in Android Studio",
  shortened: "Shortened for the preview. Open the file to see the rest.",
  sandboxNote: "Rendered in a sandbox: sibling css and js files do not load.",
  enableScripts: "Run scripts",
  outsideWorkspace: "This file sits outside the workspace root.",
  gitMissing: "Git isn't installed. The coding agent needs it for diffs, commits and history.",
  installGit: "Install Git",
  recheckGit: "Re-check after installing Git",
  gitStillMissing: "Git still does not answer. Install it, then check again.",
  linuxGitHow: "Install Git with your package manager in a terminal, then check again:",
  review: "Review",
  reviewTooltip: "Code-Review Mode: the coding agent reads and reports, and changes nothing",
  reviewActive:
    "Code-Review Mode is active. The coding agent will inspect the codebase but won't write files or run commands. Disable in Settings → Coding Agent.",
  newSession: "New",
  newSessionTooltip: "New coding session (clears the current run, keeps the folder)",
  hideExplorer: "Hide the file explorer",
  showExplorer: "Show the file explorer",
  resizeExplorer: "Resize the coding panel",
  previewFailed: "This file could not be read.",
} as const;

export function binaryFileText(size: number): string {
  return `Binary file, ${size} bytes. Not previewed.`;
}

export function shortenForPreview(text: string): { text: string; shortened: boolean } {
  if (text.length <= PREVIEW_MAX_CHARS) return { text, shortened: false };
  let end = PREVIEW_MAX_CHARS;
  // Never leave half of a surrogate pair at the end.
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return { text: text.slice(0, end), shortened: true };
}

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "ico"]);

export type PreviewKind = "html" | "image" | "text";

export function previewKind(path: string): PreviewKind {
  const ext = (/\.([^./\\]+)$/.exec(path)?.[1] ?? "").toLowerCase();
  if (ext === "html" || ext === "htm") return "html";
  if (IMAGE_EXTENSIONS.has(ext)) return "image";
  return "text";
}

function normalized(path: string): string {
  const parts: string[] = [];
  for (const part of path.replace(/\\/g, "/").split("/")) {
    if (!part || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return "/" + parts.join("/");
}

export function insideWorkspace(root: string, path: string): boolean {
  const base = normalized(root);
  const target = normalized(path);
  return target === base || target.startsWith(base === "/" ? "/" : `${base}/`);
}

// The sandbox of the HTML preview. Scripts may run once the user allows them,
// but never together with the same origin: the page then lives in an opaque
// origin and cannot reach the shell, the bridge or the app's storage.
export function previewSandbox(scriptsOn: boolean): string {
  return scriptsOn ? "allow-scripts" : "";
}

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
}

// Entries as the explorer shows them: hidden folders left out, folders first.
export function visibleEntries(list: unknown): DirEntry[] {
  const rows = Array.isArray(list) ? list : Array.isArray((list as { entries?: unknown })?.entries) ? (list as { entries: unknown[] }).entries : [];
  return rows
    .filter((row): row is Record<string, unknown> => typeof row === "object" && row !== null && typeof (row as { name?: unknown }).name === "string")
    .map((row) => ({ name: String(row.name), path: String(row.path ?? row.name), isDir: Boolean(row.isDir ?? row.is_dir ?? row.isDirectory) }))
    .filter((entry) => !HIDDEN_ENTRIES.has(entry.name))
    .sort((a, b) => Number(b.isDir) - Number(a.isDir) || a.name.localeCompare(b.name));
}
