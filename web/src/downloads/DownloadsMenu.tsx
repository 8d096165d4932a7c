// The header's downloads menu: model pulls, file downloads and bundles in one
// drop-down, with a dot on the button while anything moves.
import { useEffect, useRef, useState } from "react";
import { Download } from "lucide-react";
import { dismissPull, pausePull, pullModel, useModelStore } from "../models";
import type { ActivePull } from "../models/types";
import {
  bundleSummary,
  hasActiveTransfers,
  isActiveDownload,
  useDownloadStore,
  type DownloadEntry,
} from "./download_store";

const button = "rounded px-1.5 py-0.5 text-[11px] text-neutral-300 hover:bg-white/10 hover:text-neutral-100";

function size(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${bytes} B`;
}

export function pullFailed(pull: ActivePull): boolean {
  return /^(Failed|Error):/.test(pull.progress.status ?? "");
}

export function pullStateOf(pull: ActivePull): { paused: boolean; complete: boolean; error: string | null } {
  return { paused: pull.paused, complete: pull.complete, error: pullFailed(pull) ? pull.progress.status : null };
}

export function fileStatusText(entry: DownloadEntry): string {
  switch (entry.status) {
    case "connecting":
      return "Connecting...";
    case "paused":
    case "pausing":
      return "Paused";
    case "complete":
      return "Done";
    case "cancelled":
      return "Cancelled";
    case "error":
      return /\b(404|410|not found|unavailable)\b/i.test(entry.error ?? "") ? "Unavailable" : "Download failed, click to retry";
    default:
      return entry.progress > 0 ? `${size(entry.progress)} / ${size(entry.total)}` : "Starting...";
  }
}

function pullText(pull: ActivePull): string {
  if (pull.complete) return "Done";
  if (pullFailed(pull)) return pull.progress.status;
  if (pull.paused) return "Paused";
  const { completed, total } = pull.progress;
  if (typeof completed === "number" && typeof total === "number" && total > 0) {
    return `${Math.round((completed / total) * 100)}%`;
  }
  return pull.progress.status || "Starting...";
}

function PullRow({ name, pull }: { name: string; pull: ActivePull }) {
  return (
    <li data-kh-download-row="pull" className="flex items-center gap-2 px-3 py-1.5">
      <div className="min-w-0 flex-1">
        <div className="truncate text-xs text-neutral-100">{name}</div>
        <div className="text-[11px] text-neutral-400">{pullText(pull)}</div>
      </div>
      {!pull.complete && !pull.paused && !pullFailed(pull) && (
        <button type="button" className={button} onClick={() => pausePull(name)}>Pause</button>
      )}
      {pull.paused && (
        <button type="button" className={button} onClick={() => void pullModel(name)}>Resume</button>
      )}
      {pullFailed(pull) && (
        <button type="button" className={button} onClick={() => void pullModel(name)}>Retry</button>
      )}
      <button type="button" className={button} onClick={() => void dismissPull(name)}>Dismiss</button>
    </li>
  );
}

function FileRow({ entry }: { entry: DownloadEntry }) {
  const store = useDownloadStore.getState();
  const name = entry.filename;
  const failed = entry.status === "error";
  return (
    <li data-kh-download-row="file" className="flex items-center gap-2 px-3 py-1.5">
      <div
        className={`min-w-0 flex-1 ${failed ? "cursor-pointer" : ""}`}
        onClick={failed ? () => void store.retry(name).catch(() => {}) : undefined}
      >
        <div className="truncate text-xs text-neutral-100">{name}</div>
        <div className="text-[11px] text-neutral-400">{fileStatusText(entry)}</div>
      </div>
      {(entry.status === "downloading" || entry.status === "connecting") && (
        <button type="button" className={button} onClick={() => void store.pause(name)}>Pause</button>
      )}
      {entry.status === "paused" && (
        <button type="button" className={button} onClick={() => void store.resume(name).catch(() => {})}>Resume</button>
      )}
      {(isActiveDownload(entry) || entry.status === "paused") && (
        <button type="button" className={button} onClick={() => void store.cancel(name)}>Cancel</button>
      )}
      {(failed || entry.status === "cancelled") && (
        <button type="button" className={button} onClick={() => void store.retry(name).catch(() => {})}>Retry</button>
      )}
    </li>
  );
}

function BundleRow({ label, entries }: { label: string; entries: (DownloadEntry | undefined)[] }) {
  const store = useDownloadStore.getState();
  const summary = bundleSummary(entries);
  const done = entries.filter((e) => e?.status === "complete").length;
  const active = entries.some((e) => isActiveDownload(e) || e?.status === "paused");
  return (
    <li data-kh-download-row="bundle" className="flex items-center gap-2 px-3 py-1.5">
      <div className="min-w-0 flex-1">
        <div className="truncate text-xs text-neutral-100">{label}</div>
        <div className="text-[11px] text-neutral-400">{summary ?? `${done} of ${entries.length} files`}</div>
      </div>
      {active && (
        <button
          type="button"
          className={button}
          onClick={() => {
            for (const entry of entries) if (entry && (isActiveDownload(entry) || entry.status === "paused")) void store.cancel(entry.filename);
          }}
        >
          Cancel
        </button>
      )}
    </li>
  );
}

export function DownloadsMenu() {
  const [open, setOpen] = useState(false);
  const pulls = useModelStore((state) => state.activePulls);
  const downloads = useDownloadStore((state) => state.downloads);
  const bundles = useDownloadStore((state) => state.bundleGroups);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const pullStates = Object.fromEntries(Object.entries(pulls).map(([name, pull]) => [name, pullStateOf(pull)]));
  const active = hasActiveTransfers(pullStates, downloads);
  const inBundle = new Set(Object.values(bundles).flat());
  const bundleRows = Object.entries(bundles).map(([label, files]) => ({ label, entries: files.map((f) => downloads[f]) }));
  const fileRows = Object.values(downloads).filter((entry) => !inBundle.has(entry.filename));
  const pullRows = Object.entries(pulls);
  const count = pullRows.length + fileRows.length + bundleRows.length;
  const store = useDownloadStore.getState();

  const clearCompleted = () => {
    for (const [name, pull] of pullRows) if (pull.complete) void dismissPull(name);
    for (const entry of Object.values(downloads)) {
      if (entry.status === "complete" || entry.status === "cancelled") void store.dismiss(entry.filename);
    }
  };
  const retryFailed = () => {
    for (const entry of Object.values(downloads)) if (entry.status === "error") void store.retry(entry.filename).catch(() => {});
  };
  const dismissAll = () => {
    for (const [name] of pullRows) void dismissPull(name);
    for (const entry of Object.values(downloads)) void store.dismiss(entry.filename);
  };
  const cancelAll = () => {
    for (const [name, pull] of pullRows) if (!pull.complete) void dismissPull(name);
    for (const entry of Object.values(downloads)) {
      if (isActiveDownload(entry) || entry.status === "paused") void store.cancel(entry.filename);
    }
  };

  return (
    <div ref={root} className="relative" data-kh-downloads-menu>
      <button
        type="button"
        aria-label="Downloads"
        title="Downloads"
        className="relative flex h-8 w-8 items-center justify-center rounded-md text-neutral-400 hover:bg-white/10 hover:text-neutral-100"
        onClick={() => setOpen(!open)}
      >
        <Download size={16} />
        {active && <span data-kh-downloads-dot className="absolute right-1 top-1 h-2 w-2 rounded-full bg-sky-400" />}
      </button>
      {open && (
        <div className="absolute right-0 top-9 z-50 w-80 rounded-lg border border-white/10 bg-neutral-900 py-2 shadow-xl">
          <div className="flex items-center justify-between px-3 pb-1 text-xs font-semibold text-neutral-200">
            <span>Downloads</span>
            <span className="text-neutral-400">{count}</span>
          </div>
          {count === 0 ? (
            <div className="px-3 py-3 text-xs text-neutral-400">No active downloads</div>
          ) : (
            <>
              <ul className="max-h-80 overflow-y-auto">
                {pullRows.map(([name, pull]) => <PullRow key={`pull-${name}`} name={name} pull={pull} />)}
                {bundleRows.map((row) => <BundleRow key={`bundle-${row.label}`} {...row} />)}
                {fileRows.map((entry) => <FileRow key={`file-${entry.filename}`} entry={entry} />)}
              </ul>
              <div className="flex flex-wrap gap-1 border-t border-white/10 px-2 pt-2">
                <button type="button" className={button} onClick={clearCompleted}>Clear completed</button>
                <button type="button" className={button} onClick={retryFailed}>Retry failed downloads</button>
                <button type="button" className={button} onClick={dismissAll}>Dismiss all</button>
                <button type="button" className={button} onClick={cancelAll}>Cancel all</button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
