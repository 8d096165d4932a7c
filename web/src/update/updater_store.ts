// The application updater: what the update feed offers and the state of its
// download and install, driven through the desktop shell's updater (check,
// download, install). Only the user's choices persist ("velto-ai-updater":
// auto-download and the dismissed version); every start checks again.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { openExternal } from "../bridge/backend";
import { shellApi, type ShellUpdateOffer } from "../bridge/shell";
import { quotaStorage } from "../stores/quota_storage";
import { APP_VERSION } from "../version";

export const UPDATER_KEY = "velto-ai-updater";

export type UpdateDownloadStatus = "idle" | "downloading" | "downloaded" | "installing" | "error";

// The first check runs a few seconds after start, later ones at most this often.
export const FIRST_CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
// How often the schedule looks whether the interval has passed.
export const CHECK_POLL_MS = 30 * 60 * 1000;
export const UPDATE_PROGRESS_EVENT = "update-migration";

export interface UpdaterState {
  currentVersion: string;
  latestVersion: string | null;
  updateAvailable: boolean;
  releaseNotes: string;
  releasePage: string | null;
  dismissed: string | null;
  isChecking: boolean;
  lastChecked: number | null;
  lastCheckFailed: boolean;
  noBuildForPlatform: boolean;
  /** This build was made without an update feed, so it never finds an update. */
  noUpdateFeed: boolean;
  autoDownload: boolean;
  downloadStatus: UpdateDownloadStatus;
  downloadProgress: number;
  downloadedBytes: number;
  totalBytes: number;
  errorMessage: string | null;
  progressNote: string;
  // Without `force` the check is skipped while one runs or when the last one is recent.
  checkForUpdate(force?: boolean): Promise<void>;
  downloadUpdate(): Promise<void>;
  installAndRestart(): Promise<void>;
  dismissUpdate(): void;
  clearDismiss(): void;
  setAutoDownload(on: boolean): void;
  openReleasePage(): Promise<void>;
}

const IDLE_DOWNLOAD = {
  downloadStatus: "idle" as UpdateDownloadStatus,
  downloadProgress: 0,
  downloadedBytes: 0,
  totalBytes: 0,
  errorMessage: null,
  progressNote: "",
};

// The feed has no build for this platform when the manifest lacks its download.
const NO_BUILD = /has no linux-x86_64-appimage download/;
// A build made without an update server or signing key has nothing to ask.
const NO_FEED = /this build has no (update server|update signing key|updater configuration)/;

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" && error ? error : "The update step failed.";
}

interface ProgressPayload {
  phase?: unknown;
  downloaded?: unknown;
  total?: unknown;
}

interface PersistedUpdater {
  autoDownload: boolean;
  dismissed: string | null;
}

export const useUpdaterStore = create<UpdaterState>()(
  persist(
  (set, get) => ({
  currentVersion: APP_VERSION,
  latestVersion: null,
  updateAvailable: false,
  releaseNotes: "",
  releasePage: null,
  dismissed: null,
  isChecking: false,
  lastChecked: null,
  lastCheckFailed: false,
  noBuildForPlatform: false,
  noUpdateFeed: false,
  autoDownload: true,
  ...IDLE_DOWNLOAD,

  async checkForUpdate(force = false) {
    const state = get();
    if (state.isChecking) return;
    if (!force && state.lastChecked !== null && Date.now() - state.lastChecked < CHECK_INTERVAL_MS) return;
    const updater = shellApi()?.updater;
    if (!updater) return;
    set({ isChecking: true });
    let offer: ShellUpdateOffer | null;
    try {
      offer = await updater.check();
    } catch (error) {
      const text = errorText(error);
      set({ isChecking: false, lastChecked: Date.now(), lastCheckFailed: true, noBuildForPlatform: NO_BUILD.test(text), noUpdateFeed: NO_FEED.test(text) });
      return;
    }
    set({ isChecking: false, lastChecked: Date.now(), lastCheckFailed: false, noBuildForPlatform: false, noUpdateFeed: false });
    if (!offer) {
      set({ updateAvailable: false, latestVersion: null });
      return;
    }
    const newer = offer.version !== get().latestVersion;
    set({
      updateAvailable: true,
      latestVersion: offer.version,
      releaseNotes: offer.notes ?? "",
      releasePage: offer.page || null,
    });
    if (newer) {
      set({ ...IDLE_DOWNLOAD });
      if (get().autoDownload) void get().downloadUpdate();
    }
  },

  async downloadUpdate() {
    const shell = shellApi();
    const updater = shell?.updater;
    if (!shell || !updater) return;
    const status = get().downloadStatus;
    if (status === "downloading" || status === "installing") return;
    set({ ...IDLE_DOWNLOAD, downloadStatus: "downloading", progressNote: "Downloading the update..." });
    const unlisten = await shell
      .listen(UPDATE_PROGRESS_EVENT, (event) => {
        const payload = (event.payload ?? {}) as ProgressPayload;
        const downloaded = typeof payload.downloaded === "number" ? payload.downloaded : 0;
        const total = typeof payload.total === "number" ? payload.total : 0;
        if (payload.phase === "download") {
          set({
            downloadedBytes: downloaded,
            totalBytes: total,
            downloadProgress: total > 0 ? Math.min(100, Math.floor((downloaded / total) * 100)) : 0,
          });
        } else if (payload.phase === "verify") {
          set({ downloadedBytes: downloaded, totalBytes: total, downloadProgress: 100, progressNote: "Checking the signature..." });
        }
      })
      .catch(() => () => {});
    try {
      const staged = await updater.download();
      set({ downloadStatus: "downloaded", downloadProgress: 100, downloadedBytes: staged.bytes, totalBytes: staged.bytes, progressNote: "" });
    } catch (error) {
      set({ downloadStatus: "error", errorMessage: errorText(error), progressNote: "" });
    } finally {
      unlisten();
    }
  },

  async installAndRestart() {
    const updater = shellApi()?.updater;
    if (!updater || get().downloadStatus !== "downloaded") return;
    set({ downloadStatus: "installing", errorMessage: null, progressNote: "Installing the update..." });
    try {
      // The program ends once installed and the new version starts.
      await updater.install();
    } catch (error) {
      set({ downloadStatus: "error", errorMessage: errorText(error), progressNote: "" });
    }
  },

  dismissUpdate() {
    set({ dismissed: get().latestVersion });
  },
  clearDismiss() {
    set({ dismissed: null });
  },
  setAutoDownload(on) {
    set({ autoDownload: on });
  },
  async openReleasePage() {
    const page = get().releasePage;
    if (page) await openExternal(page);
  },
  }),
  {
    name: UPDATER_KEY,
    version: 0,
    storage: quotaStorage<PersistedUpdater>(),
    partialize: (state): PersistedUpdater => ({ autoDownload: state.autoDownload, dismissed: state.dismissed }),
    merge: (persisted, current) => {
      const stored = (persisted && typeof persisted === "object" ? persisted : {}) as Partial<Record<keyof PersistedUpdater, unknown>>;
      return {
        ...current,
        autoDownload: typeof stored.autoDownload === "boolean" ? stored.autoDownload : current.autoDownload,
        dismissed: typeof stored.dismissed === "string" ? stored.dismissed : null,
      };
    },
  },
  ),
);

// The periodic check: a few seconds after the first call, then at most once
// per interval (skipped while one runs). Answers the stop function.
export function startUpdateChecks(): () => void {
  const check = () => void useUpdaterStore.getState().checkForUpdate();
  const first = setTimeout(check, FIRST_CHECK_DELAY_MS);
  const every = setInterval(check, CHECK_POLL_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}

// Whether the notifier shows: an update is there and this version is not dismissed.
export function notifierVisible(state: Pick<UpdaterState, "updateAvailable" | "latestVersion" | "dismissed">): boolean {
  return state.updateAvailable && !!state.latestVersion && state.latestVersion !== state.dismissed;
}
