// The install store as the section shows it: the finished job's notice with
// "Dismiss" when idle, else the running job with its phase, download note,
// "Cancel", the last 6 log lines and its error.
import { useComfyInstallStore, type ComfyInstallState } from "../../../comfy/install_store";
import { BUTTON_CLASS } from "../storage/FolderField";

const PHASE_TEXT: Record<string, string> = {
  checking: "Checking Python…",
  python: "Installing Python 3.12 (~30 MB)…",
  comfyui: "Installing ComfyUI…",
  repair: "Rebuilding the ComfyUI environment…",
};

const MB = 1024 * 1024;

/** "(120 of 2,100 MB, 8.4 MB/s)" while something downloads, else "". */
export function downloadNote(dl: ComfyInstallState["dl"]): string {
  if (dl.progress <= 0) return "";
  const done = Math.round(dl.progress / MB).toLocaleString("en-US");
  const total = dl.total > 0 ? ` of ${Math.round(dl.total / MB).toLocaleString("en-US")}` : "";
  const speed = dl.speed > 0 ? `, ${(dl.speed / MB).toFixed(1)} MB/s` : "";
  return ` (${done}${total} MB${speed})`;
}

export function ComfyInstallBlock() {
  const state = useComfyInstallStore();
  if (state.phase === "idle") {
    if (!state.notice) return null;
    return (
      <div className={`flex items-start gap-2 text-xs ${state.noticeKind === "warn" ? "text-red-400" : "text-emerald-400"}`} role="status">
        <p className="flex-1 whitespace-pre-wrap">{state.notice}</p>
        <button type="button" className={BUTTON_CLASS} onClick={state.clearNotice}>
          Dismiss
        </button>
      </div>
    );
  }
  const failed = state.phase === "error";
  const cancellable = !failed && (state.kind === "install" || state.kind === "repair");
  const heading = failed ? "Install failed" : state.cancelling ? "Cancelling…" : `${PHASE_TEXT[state.phase] ?? ""}${downloadNote(state.dl)}`;
  return (
    <div className="space-y-2 rounded-md border border-[var(--kh-border,#8884)] p-2 text-xs" data-kh-comfy-install="">
      <div className="flex items-center gap-2">
        {!failed && <span className="kh-spinner inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-hidden="true" />}
        <span className="flex-1 font-medium">{heading}</span>
        {failed && (
          <button type="button" className={BUTTON_CLASS} onClick={state.reset}>
            Dismiss
          </button>
        )}
        {cancellable && (
          <button
            type="button"
            className={BUTTON_CLASS}
            disabled={state.cancelling}
            title={state.kind === "repair" ? "Stop the repair" : "Stop the ComfyUI install"}
            onClick={() => void state.cancel()}
          >
            Cancel
          </button>
        )}
      </div>
      {state.logs.length > 0 && (
        <pre className="max-h-32 overflow-auto whitespace-pre-wrap break-all font-mono opacity-70">{state.logs.slice(-6).join("\n")}</pre>
      )}
      {state.error && (
        <p role="alert" className="whitespace-pre-wrap text-red-400">
          {state.error}
        </p>
      )}
    </div>
  );
}
