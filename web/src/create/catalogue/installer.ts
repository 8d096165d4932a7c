// The installer loop: downloads a bundle's files one after another through
// the download manager, reporting each step, retrying a dropped file, and
// afterwards waits until ComfyUI lists the new files.
import type { CatalogueFile } from "../../comfy/models/video";
import { formatBytes } from "../../ui/format";

export class InstallCancelled extends Error {
  constructor() {
    super("Cancelled.");
    this.name = "InstallCancelled";
  }
}

export interface ProgressEntry {
  filename?: string;
  status: string;
  progress?: number;
  total?: number;
  speed?: number;
  error?: string | null;
}

export interface InstallerDeps {
  start: (url: string, folder: string, filename: string, expectedBytes: number | null, sha256: string | null) => Promise<{ status: string; error?: string }>;
  progress: () => Record<string, ProgressEntry> | Promise<Record<string, ProgressEntry>>;
  stop: (filename: string) => Promise<void> | void;
  onStatus: (text: string) => void;
  signal?: AbortSignal;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

export const POLL_MS = 1_000;
export const MAX_MISSES = 8;
export const TRIES = 4;
export const RETRY_DELAY_MS = 3_000;
const KEPT = "Nothing is lost, the part already on disk is kept and the next try continues from there.";

export function abortableSleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new InstallCancelled());
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(new InstallCancelled());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// Expected bytes = size in GB × 2^30, rounded; the download task reads it as an estimate only.
export function expectedBytes(file: Pick<CatalogueFile, "sizeGB" | "sizeBytes">): number | null {
  if (typeof file.sizeBytes === "number" && file.sizeBytes > 0) return file.sizeBytes;
  return typeof file.sizeGB === "number" && file.sizeGB > 0 ? Math.round(file.sizeGB * 2 ** 30) : null;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The sentence shown after the last try failed, by the kind of failure.
export function explainDownloadFailure(file: string, error: string): string {
  const e = error.toLowerCase();
  if (/stream error|decoding response|connection|timed out|timeout|10054|dns|reset/.test(e)) {
    return `The connection dropped while downloading ${file}. ${KEPT} Hit Download & install again when your network is back.`;
  }
  if (/no space|disk full|os error 112\b|os error 28\b/.test(e)) {
    return `The drive ran out of space while downloading ${file}. Free some room, then hit Download & install again. ${KEPT}`;
  }
  if (/permission|access is denied|os error 5\b|os error 13\b/.test(e)) {
    return `The system blocked writing ${file} to the ComfyUI models folder. Check that folder is not read only, then try again.`;
  }
  if (/404|not found/.test(e)) return `The download link for ${file} is gone (404). This one is on us, please report it.`;
  return `Could not download ${file}: ${error}. ${KEPT}`;
}

function progressLine(file: string, entry: ProgressEntry): string {
  const parts: string[] = [];
  const done = entry.progress ?? 0;
  const total = entry.total ?? 0;
  if (total > 0) parts.push(`${Math.floor((done / total) * 100)}%`);
  if (done > 0 || total > 0) parts.push(total > 0 ? `${formatBytes(done)} of ${formatBytes(total)}` : formatBytes(done));
  if ((entry.speed ?? 0) > 0) parts.push(`${formatBytes(entry.speed as number)}/s`);
  return parts.length > 0 ? `Downloading ${file}. ${parts.join(", ")}` : `Downloading ${file}.`;
}

function entryFor(table: Record<string, ProgressEntry>, file: string): ProgressEntry | undefined {
  return table[file] ?? Object.values(table).find((e) => e?.filename === file);
}

type Installable = CatalogueFile & { downloadUrl: string };

async function downloadOnce(file: Installable, prefix: string, deps: InstallerDeps): Promise<void> {
  const sleep = deps.sleep ?? abortableSleep;
  const name = file.filename;
  const started = await deps.start(file.downloadUrl, file.folder, name, expectedBytes(file), file.sha256 ?? null);
  if (started.status === "error") throw new Error(started.error || `Could not start the ${name} download.`);
  if (started.status === "exists") {
    deps.onStatus(`${prefix}${name} is already on disk.`);
    return;
  }
  let seen = false;
  let misses = 0;
  for (;;) {
    try {
      await sleep(POLL_MS, deps.signal);
    } catch (error) {
      if (error instanceof InstallCancelled || deps.signal?.aborted) {
        await deps.stop(name);
        throw new InstallCancelled();
      }
      throw error;
    }
    const entry = entryFor(await deps.progress(), name);
    if (!entry) {
      if (seen) throw new InstallCancelled();
      misses += 1;
      if (misses > MAX_MISSES) throw new Error(`The ${name} download never started. Check Settings, AI Backends.`);
      continue;
    }
    seen = true;
    if (entry.status === "complete") {
      deps.onStatus(`${prefix}${name} done.`);
      return;
    }
    if (entry.status === "error") throw new Error(entry.error || `Download failed: ${name}`);
    if (entry.status === "cancelled") throw new InstallCancelled();
    if (entry.status === "paused" || entry.status === "pausing") {
      deps.onStatus(`${prefix}${name} is paused. Resume it from the Downloads tray up top.`);
    } else {
      deps.onStatus(prefix + progressLine(name, entry));
    }
  }
}

// The sentence for a catalogue file that cannot be fetched: a file the user
// asked for is never left out in silence.
export function missingAddressText(file: Pick<CatalogueFile, "filename" | "folder">): string {
  if (!file.filename) return `A file for the ComfyUI ${file.folder || "models"} folder has no name in the catalogue, so it cannot be downloaded.`;
  if (!file.folder) return `${file.filename} has no ComfyUI model folder in the catalogue, so it cannot be downloaded.`;
  return `${file.filename} has no download address in the catalogue, so it cannot be downloaded.`;
}

// The first file that lacks an address, a name or a folder, if any.
export function firstUninstallable<T extends Pick<CatalogueFile, "filename" | "folder" | "downloadUrl">>(files: readonly T[]): T | undefined {
  return files.find((f) => !(f.downloadUrl && f.filename && f.folder));
}

// Downloads the files in order. Every file needs an address, a name and a
// folder; one without them fails the whole install before anything starts.
export async function installFiles(files: readonly CatalogueFile[], deps: InstallerDeps): Promise<void> {
  const sleep = deps.sleep ?? abortableSleep;
  const unfit = firstUninstallable(files);
  if (unfit) throw new Error(missingAddressText(unfit));
  const list = files as readonly Installable[];
  for (const [index, file] of list.entries()) {
    const prefix = list.length > 1 ? `File ${index + 1} of ${list.length}. ` : "";
    deps.onStatus(`${prefix}Starting ${file.filename}.`);
    for (let attempt = 1; ; attempt++) {
      if (deps.signal?.aborted) throw new InstallCancelled();
      try {
        await downloadOnce(file, prefix, deps);
        break;
      } catch (error) {
        if (error instanceof InstallCancelled) throw error;
        if (attempt >= TRIES) throw new Error(explainDownloadFailure(file.filename, errorText(error)));
        deps.onStatus(`${prefix}The connection dropped. Resuming ${file.filename}, try ${attempt + 1} of ${TRIES}.`);
        try {
          await sleep(RETRY_DELAY_MS, deps.signal);
        } catch {
          throw new InstallCancelled();
        }
      }
    }
  }
}

export interface ListingWait {
  // The files ComfyUI does not list yet.
  missing: () => Promise<string[]>;
  refresh: () => Promise<unknown>;
  onStatus: (text: string) => void;
  signal?: AbortSignal;
  attempts?: number;
  delayMs?: number;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

// Refreshes ComfyUI's lists until every file is listed; answers the files
// still missing after the last round.
export async function waitForComfyListing(wait: ListingWait): Promise<string[]> {
  const attempts = wait.attempts ?? 20;
  const delayMs = wait.delayMs ?? 3_000;
  const sleep = wait.sleep ?? abortableSleep;
  let missing = await wait.missing();
  for (let round = 1; round <= attempts && missing.length > 0; round++) {
    wait.onStatus(`Waiting for ComfyUI to list the new files… ${Math.round((round * delayMs) / 1000)}s`);
    await sleep(delayMs, wait.signal);
    await wait.refresh().catch(() => undefined);
    missing = await wait.missing();
  }
  return missing;
}
