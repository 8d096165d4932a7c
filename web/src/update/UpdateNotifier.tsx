// The header's update notifier: hidden unless a version the user has not
// dismissed is offered; its button shows the download state and opens a
// drop-down with the notes, the progress and the actions.
import { useEffect, useRef, useState } from "react";
import { isDesktopShell } from "../bridge/shell";
import { notifierVisible, startUpdateChecks, useUpdaterStore, type UpdaterState } from "./updater_store";

const action = "rounded-md px-2.5 py-1 text-xs font-medium";
const primary = `${action} bg-sky-500 text-white hover:bg-sky-400`;
const secondary = `${action} text-neutral-300 hover:bg-white/10 hover:text-neutral-100`;

type Display = Pick<UpdaterState, "downloadStatus" | "downloadProgress" | "latestVersion">;

export function notifierLabel(state: Display): string {
  switch (state.downloadStatus) {
    case "downloaded":
      return "Restart to update";
    case "downloading":
      return `Updating ${state.downloadProgress}%`;
    case "installing":
      return "Installing";
    case "error":
      return "Update failed";
    default:
      return `Update to v${state.latestVersion ?? ""}`;
  }
}

export function notifierTooltip(state: Display): string {
  if (state.downloadStatus === "downloaded") return "Update ready, click to restart";
  if (state.downloadStatus === "downloading") return `Downloading update... ${state.downloadProgress}%`;
  return `Update available: v${state.latestVersion ?? ""}`;
}

export function notifierHeading(state: Pick<UpdaterState, "downloadStatus">): string {
  switch (state.downloadStatus) {
    case "downloaded":
      return "Ready to Install";
    case "downloading":
      return "Downloading Update";
    case "installing":
      return "Installing...";
    case "error":
      return "Update Error";
    default:
      return "Update Available";
  }
}

function size(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${bytes} B`;
}

function dotClass(status: UpdaterState["downloadStatus"]): string {
  if (status === "error") return "bg-red-400";
  if (status === "downloaded") return "bg-emerald-400";
  if (status === "installing") return "bg-sky-400";
  return "bg-sky-400 animate-pulse"; // available or downloading
}

export function UpdateNotifier() {
  const state = useUpdaterStore();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => startUpdateChecks(), []);

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  if (!notifierVisible(state)) return null;
  const status = state.downloadStatus;
  const showBytes = status === "downloading" || status === "downloaded";

  return (
    <div ref={root} className="relative" data-kh-update-notifier>
      <button
        type="button"
        title={notifierTooltip(state)}
        className="flex h-8 items-center gap-1.5 rounded-md px-2 text-xs font-medium text-sky-200 hover:bg-white/10"
        onClick={() => setOpen(!open)}
      >
        <span data-kh-update-dot className={`h-2 w-2 rounded-full ${dotClass(status)}`} />
        {notifierLabel(state)}
      </button>
      {open && (
        <div className="absolute right-0 top-9 z-50 w-80 rounded-lg border border-white/10 bg-neutral-900 p-3 shadow-xl" role="dialog">
          <div className="text-sm font-semibold text-neutral-100">{notifierHeading(state)}</div>
          <div className="mt-0.5 text-xs text-neutral-400">v{state.latestVersion}</div>
          {state.releaseNotes && (
            <p className="mt-2 max-h-40 overflow-auto whitespace-pre-line text-xs text-neutral-300">{state.releaseNotes}</p>
          )}
          {showBytes && (
            <div className="mt-3">
              <div className="h-1.5 overflow-hidden rounded-full bg-white/10">
                <div className="h-full bg-sky-400" style={{ width: `${state.downloadProgress}%` }} />
              </div>
              <div className="mt-1 flex justify-between text-[11px] text-neutral-400">
                <span>{status === "downloaded" ? "Download complete" : state.progressNote || `${state.downloadProgress}%`}</span>
                <span>
                  {size(state.downloadedBytes)}
                  {state.totalBytes > 0 ? ` / ${size(state.totalBytes)}` : ""}
                </span>
              </div>
            </div>
          )}
          {status === "error" && state.errorMessage && (
            <p className="mt-2 text-xs text-red-400" data-kh-update-error>{state.errorMessage}</p>
          )}
          <div className="mt-3 flex flex-wrap justify-end gap-2">
            <button type="button" className={secondary} onClick={() => void state.openReleasePage()}>
              View Release
            </button>
            <button
              type="button"
              className={secondary}
              onClick={() => {
                state.dismissUpdate();
                setOpen(false);
              }}
            >
              Later
            </button>
            {status === "idle" && isDesktopShell() && (
              <button type="button" className={primary} onClick={() => void state.downloadUpdate()}>
                Download Update
              </button>
            )}
            {status === "downloaded" && (
              <button type="button" className={primary} onClick={() => void state.installAndRestart()}>
                Restart Now
              </button>
            )}
            {status === "error" && (
              <button type="button" className={primary} onClick={() => void state.downloadUpdate()}>
                Retry
              </button>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
