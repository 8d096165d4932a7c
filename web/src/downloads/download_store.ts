// The download store ("velto-ai-downloads"): every model file download the
// interface started, by file name, with what is needed to resume or retry it
// and the bundles that show several files of one model as one row. Progress
// comes from the backend's download table, polled while anything is active.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { quotaStorage } from "../stores/quota_storage";

export const DOWNLOADS_KEY = "velto-ai-downloads";
export const POLL_INTERVAL_MS = 1000;

export type DownloadStatus = "connecting" | "downloading" | "pausing" | "paused" | "complete" | "error" | "cancelled";

export interface DownloadEntry {
  filename: string;
  status: DownloadStatus;
  progress: number;
  total: number;
  speed: number;
  error?: string | null;
}

export interface DownloadMeta {
  url: string;
  kind?: "gguf" | "ollama";
  // The target: a folder of its own, or a ComfyUI model subfolder.
  folder?: string;
  subfolder?: string;
  expectedBytes?: number | null;
  sha256?: string | null;
}

export interface DownloadFile {
  url: string;
  filename: string;
  expectedBytes?: number | null;
  sha256?: string | null;
}

interface PersistedDownloads {
  downloads: Record<string, DownloadEntry>;
  downloadMeta: Record<string, DownloadMeta>;
  bundleGroups: Record<string, string[]>;
}

export interface DownloadStoreState extends PersistedDownloads {
  setMeta(filename: string, meta: DownloadMeta): void;
  setBundleGroup(label: string, filenames: string[]): void;
  markComplete(filename: string): void;
  applyProgress(table: Record<string, unknown>): void;
  startPolling(): void;
  stopPolling(): void;
  pause(filename: string): Promise<void>;
  resume(filename: string): Promise<void>;
  cancel(filename: string): Promise<void>;
  retry(filename: string): Promise<void>;
  dismiss(filename: string): Promise<void>;
}

const ACTIVE: ReadonlySet<DownloadStatus> = new Set(["connecting", "downloading", "pausing"]);
const KNOWN: ReadonlySet<string> = new Set(["connecting", "downloading", "pausing", "paused", "complete", "error"]);

export function isActiveDownload(entry: DownloadEntry | undefined): boolean {
  return !!entry && ACTIVE.has(entry.status);
}

function entryOf(filename: string, raw: unknown, before: DownloadEntry | undefined): DownloadEntry | null {
  if (typeof raw !== "object" || raw === null) return null;
  const record = raw as Record<string, unknown>;
  const status = typeof record.status === "string" && KNOWN.has(record.status) ? (record.status as DownloadStatus) : null;
  if (!status) return null;
  const number = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
  return {
    filename,
    status,
    progress: number(record.progress, before?.progress ?? 0),
    total: number(record.total, before?.total ?? 0),
    speed: number(record.speed, 0),
    error: typeof record.error === "string" ? record.error : null,
  };
}

let pollTimer: ReturnType<typeof setInterval> | null = null;
let polling = false;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export const useDownloadStore = create<DownloadStoreState>()(
  persist(
    (set, get) => {
      const patch = (filename: string, change: Partial<DownloadEntry>) => {
        const before = get().downloads[filename];
        const base: DownloadEntry = before ?? { filename, status: "connecting", progress: 0, total: 0, speed: 0, error: null };
        set({ downloads: { ...get().downloads, [filename]: { ...base, ...change } } });
      };
      const startFile = async (filename: string) => {
        const meta = get().downloadMeta[filename];
        if (!meta) throw new Error(`${filename} could not be started`);
        patch(filename, { status: "connecting", error: null, speed: 0 });
        const answer = meta.folder
          ? await backendCall("download_model_to_path", {
              url: meta.url,
              destDir: meta.folder,
              filename,
              expectedBytes: meta.expectedBytes ?? null,
              expectedSha256: meta.sha256 ?? null,
            })
          : ((await backendCall("resume_download", {
              id: filename,
              url: meta.url,
              subfolder: meta.subfolder ?? "",
              expectedBytes: meta.expectedBytes ?? null,
              expectedSha256: meta.sha256 ?? null,
            })) as { status?: string; error?: string });
        if (answer?.status === "exists") get().markComplete(filename);
        else if (answer?.status === "error") {
          const error = typeof answer.error === "string" && answer.error ? answer.error : `${filename} could not be started`;
          patch(filename, { status: "error", error });
          throw new Error(error);
        }
        get().startPolling();
      };
      return {
        downloads: {},
        downloadMeta: {},
        bundleGroups: {},
        setMeta: (filename, meta) => set({ downloadMeta: { ...get().downloadMeta, [filename]: meta } }),
        setBundleGroup: (label, filenames) => set({ bundleGroups: { ...get().bundleGroups, [label]: [...filenames] } }),
        markComplete: (filename) => {
          const before = get().downloads[filename];
          patch(filename, { status: "complete", progress: before?.total || before?.progress || 0, speed: 0, error: null });
        },
        applyProgress: (table) => {
          const next = { ...get().downloads };
          for (const [filename, raw] of Object.entries(table)) {
            // A file the user cancelled stays cancelled whatever the backend still reports.
            if (next[filename]?.status === "cancelled") continue;
            const entry = entryOf(filename, raw, next[filename]);
            if (entry) next[filename] = entry;
          }
          set({ downloads: next });
          if (!Object.values(next).some(isActiveDownload)) get().stopPolling();
        },
        startPolling: () => {
          if (pollTimer) return;
          const tick = async () => {
            if (polling) return;
            polling = true;
            try {
              get().applyProgress(await backendCall("download_progress"));
            } catch (error) {
              logger.warn("[downloads] the download progress could not be read", { error: errorText(error) });
            } finally {
              polling = false;
            }
          };
          pollTimer = setInterval(() => void tick(), POLL_INTERVAL_MS);
          void tick();
        },
        stopPolling: () => {
          if (pollTimer) clearInterval(pollTimer);
          pollTimer = null;
        },
        pause: async (filename) => {
          await backendCall("pause_download", { id: filename });
          patch(filename, { status: "pausing" });
          get().startPolling();
        },
        resume: (filename) => startFile(filename),
        retry: (filename) => startFile(filename),
        cancel: async (filename) => {
          await backendCall("cancel_download", { id: filename });
          patch(filename, { status: "cancelled", speed: 0 });
        },
        dismiss: async (filename) => {
          const entry = get().downloads[filename];
          if (isActiveDownload(entry)) await backendCall("cancel_download", { id: filename });
          await backendCall("clear_download_entry", { id: filename }).catch(() => {});
          const downloads = { ...get().downloads };
          delete downloads[filename];
          const bundleGroups: Record<string, string[]> = {};
          for (const [label, files] of Object.entries(get().bundleGroups)) {
            const left = files.filter((f) => f !== filename);
            if (left.length) bundleGroups[label] = left;
          }
          set({ downloads, bundleGroups });
        },
      };
    },
    {
      name: DOWNLOADS_KEY,
      version: 0,
      storage: quotaStorage<PersistedDownloads>(),
      partialize: (state) => ({
        downloads: state.downloads,
        downloadMeta: state.downloadMeta,
        bundleGroups: state.bundleGroups,
      }),
    },
  ),
);

// Starts a list of files into one folder; two or more make a bundle under the label.
export async function downloadModelFiles(files: DownloadFile[], folder: string, label: string): Promise<void> {
  const store = useDownloadStore.getState();
  if (files.length >= 2) store.setBundleGroup(label, files.map((f) => f.filename));
  for (const file of files) {
    store.setMeta(file.filename, {
      url: file.url,
      kind: "gguf",
      folder,
      expectedBytes: file.expectedBytes ?? null,
      sha256: file.sha256 ?? null,
    });
  }
  for (const file of files) await store.retry(file.filename);
  store.startPolling();
}

// Starts one file into a ComfyUI model subfolder.
export async function startModelDownload(
  url: string,
  subfolder: string,
  filename: string,
  expectedBytes: number | null,
  sha256: string | null,
): Promise<{ status: string; error?: string }> {
  const store = useDownloadStore.getState();
  store.setMeta(filename, { url, subfolder, expectedBytes, sha256 });
  const answer = await backendCall("download_model", {
    url,
    subfolder,
    filename,
    expectedBytes,
    expectedSha256: sha256,
  });
  const status = typeof answer.status === "string" ? answer.status : "error";
  if (status === "exists") store.markComplete(filename);
  else if (status === "error") return { status, error: typeof answer.error === "string" ? answer.error : `${filename} could not be started` };
  else store.startPolling();
  return { status };
}

export function stopModelDownload(filename: string): Promise<void> {
  return useDownloadStore.getState().cancel(filename);
}

export function modelDownloadProgress(): Record<string, DownloadEntry> {
  return useDownloadStore.getState().downloads;
}

// ---- the downloads menu's summaries -----------------------------------------

export interface PullLike {
  paused?: boolean;
  complete?: boolean;
  error?: string | null;
}

export interface InstallLike {
  status: string;
}

// The menu's dot: anything still moving.
export function hasActiveTransfers(
  pulls: Record<string, PullLike>,
  downloads: Record<string, DownloadEntry>,
  installs: InstallLike[] = [],
): boolean {
  return (
    Object.values(pulls).some((p) => !p.paused && !p.complete && !p.error) ||
    Object.values(downloads).some((d) => d.status === "downloading" || d.status === "connecting") ||
    installs.some((i) => i.status === "installing")
  );
}

function files(count: number): string {
  return `${count} ${count === 1 ? "file" : "files"}`;
}

// One bundle row: nothing while a file is still to finish.
export function bundleSummary(entries: (DownloadEntry | undefined)[]): string | null {
  const total = entries.length;
  const cancelled = entries.filter((e) => e?.status === "cancelled").length;
  const done = entries.filter((e) => e?.status === "complete").length;
  if (done + cancelled < total) return null;
  if (cancelled === 0) return `Complete (${files(total)})`;
  if (done === 0) return `Cancelled, ${cancelled} not downloaded`;
  return `${done} of ${files(total)} downloaded, ${cancelled} cancelled`;
}
