// The "Updates" section: the running and the offered version, the download
// and install of an update, and the checks.
import { useEffect, useState } from "react";
import { isDesktopShell } from "../../bridge/shell";
import { noteFor } from "../../release_notes/notes";
import { useReleaseNotesStore } from "../../release_notes/release_notes_store";
import { ProgressBar } from "../../ui/CopyText";
import { formatBytes } from "../../ui/format";
import { useUpdaterStore } from "../../update/updater_store";
import { isNewerVersion, noUpdateLine, updateButtonLabel } from "./update_lines";

// Re-renders now and then, so "Last checked … ago" moves on.
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function Offer() {
  const state = useUpdaterStore();
  const inShell = isDesktopShell();
  const busy = state.downloadStatus === "downloading" || state.downloadStatus === "downloaded";
  const notes = state.releaseNotes
    .split("\n")
    .map((line) => line.trim())
    .filter(Boolean)
    .slice(0, 4);
  const label = updateButtonLabel(state.downloadStatus);
  const act = () => {
    if (state.downloadStatus === "downloaded") void state.installAndRestart();
    else if (state.downloadStatus !== "installing") void state.downloadUpdate();
  };
  const showProgress = state.downloadStatus === "downloading" || state.downloadStatus === "downloaded";
  return (
    <div className="space-y-2 rounded-md border border-sky-500/30 bg-sky-500/5 p-3">
      <p className="font-semibold">Update available!</p>
      {!busy && notes.length > 0 && (
        <ul className="list-disc space-y-0.5 pl-5 text-xs opacity-80">
          {notes.map((line, index) => (
            <li key={index}>{line.replace(/^[-*•]\s*/, "")}</li>
          ))}
        </ul>
      )}
      {showProgress && (
        <div className="space-y-1">
          <ProgressBar progress={state.downloadProgress} label={state.progressNote || undefined} />
          <p className="text-xs opacity-80">
            {state.downloadStatus === "downloaded" ? "Download complete" : `${state.downloadProgress}%`}
            {state.totalBytes > 0 && ` · ${formatBytes(state.downloadedBytes)} / ${formatBytes(state.totalBytes)}`}
          </p>
        </div>
      )}
      {state.errorMessage && <p className="text-xs text-red-400">{state.errorMessage}</p>}
      <div className="flex flex-wrap gap-2">
        {inShell ? (
          label === null ? (
            <span className="text-xs opacity-80">Downloading...</span>
          ) : (
            <button type="button" className="kh-control" disabled={state.downloadStatus === "installing"} onClick={act}>
              {label}
            </button>
          )
        ) : (
          <button type="button" className="kh-control" onClick={() => void state.openReleasePage()}>
            View Release
          </button>
        )}
        {state.dismissed !== null && state.dismissed === state.latestVersion && (
          <button type="button" className="kh-control" onClick={() => state.clearDismiss()}>
            Show Badge Again
          </button>
        )}
      </div>
    </div>
  );
}

export function UpdatesSection() {
  const state = useUpdaterStore();
  const now = useMinuteClock();
  const newer = state.updateAvailable && isNewerVersion(state.latestVersion, state.currentVersion);
  const hasNotes = noteFor(state.currentVersion) !== null;
  const line = noUpdateLine(state, now);
  return (
    <>
      <div className="flex items-center gap-3">
        <span className="opacity-80">Current Version</span>
        <span className="font-medium">v{state.currentVersion}</span>
        {hasNotes && (
          <button type="button" className="text-xs underline opacity-80" onClick={() => useReleaseNotesStore.getState().reopen()}>
            What's new
          </button>
        )}
      </div>
      {newer && (
        <div className="flex items-center gap-3">
          <span className="opacity-80">Latest Version</span>
          <span className="font-medium">v{state.latestVersion}</span>
        </div>
      )}
      {newer ? (
        <Offer />
      ) : (
        <p>
          {line.text}
          {line.checked && <span className="ml-2 text-xs opacity-70">{line.checked}</span>}
        </p>
      )}
      <label className="flex items-start gap-2">
        <input type="checkbox" className="mt-1" checked={state.autoDownload} onChange={(event) => state.setAutoDownload(event.target.checked)} />
        <span>
          Download updates automatically
          <span className="block text-xs opacity-70">Fetches the update in the background so installing is one click. Never restarts on its own.</span>
        </span>
      </label>
      <button type="button" className="kh-control" disabled={state.isChecking} onClick={() => void state.checkForUpdate(true)}>
        {state.isChecking ? "Checking..." : "Check for updates"}
      </button>
    </>
  );
}
