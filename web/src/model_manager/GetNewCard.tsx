// One catalogue item of "Get new": what it is, its size and graphics-memory
// fit, and its download with progress, pause, resume and cancel.
import { useState } from "react";
import { isActiveDownload, useDownloadStore, type DownloadEntry } from "../downloads/download_store";
import { formatBytes } from "../ui/format";
import { cancelItem, startItem, useGetNewJobs } from "./actions";
import { itemFit, type GetNewItem } from "./catalogue";
import { downloadLine } from "./progress";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

function filesOf(item: GetNewItem): string[] {
  if (item.kind === "gguf") return [item.model.filename, ...(item.imagePart ? [item.imagePart.filename] : [])];
  if (item.kind === "comfy") return item.files.map((f) => f.filename);
  return [];
}

// The file whose download the card shows: the one moving, else the first
// paused or failed one, else the model file.
function shownEntry(files: readonly string[], downloads: Record<string, DownloadEntry>): DownloadEntry | undefined {
  const entries = files.map((f) => downloads[f]).filter((e): e is DownloadEntry => e !== undefined);
  return entries.find(isActiveDownload) ?? entries.find((e) => e.status === "paused") ?? entries.find((e) => e.status === "error") ?? entries[0];
}

export function GetNewCard({ item, installed, cardGb, highlighted }: { item: GetNewItem; installed: boolean; cardGb: number | null; highlighted: boolean }) {
  const files = filesOf(item);
  const entry = useDownloadStore((s) => shownEntry(files, s.downloads));
  const job = useGetNewJobs((s) => s.jobs[item.id]);
  const [withImagePart, setWithImagePart] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const fit = itemFit(item, cardGb);
  const store = useDownloadStore.getState();

  const start = () => {
    setError(null);
    startItem(item, { withImagePart }).catch((e: unknown) => setError(errorText(e)));
  };
  const act = (run: () => Promise<void>) => () => {
    setError(null);
    run().catch((e: unknown) => setError(errorText(e)));
  };

  const moving = entry !== undefined && isActiveDownload(entry);
  const paused = entry?.status === "paused";
  const failed = entry?.status === "error" && !job?.running;
  const jobRunning = job?.running === true;
  const busy = moving || paused || jobRunning;
  const shownError = error ?? job?.error ?? (failed ? entry?.error || `${entry?.filename} did not download.` : null);

  return (
    <li
      data-kh-get-new={item.id}
      data-kh-found={highlighted ? "" : undefined}
      className={`rounded-md border px-3 py-2 text-xs ${highlighted ? "border-kh-accent" : "border-white/5"}`}
    >
      <div className="flex flex-wrap items-baseline gap-2">
        <span className="mr-auto font-medium">{item.title}</span>
        {item.sizeBytes > 0 && <span>{formatBytes(item.sizeBytes)}</span>}
        {installed && <span className="rounded bg-emerald-500/15 px-1.5 py-0.5 text-emerald-400">Installed</span>}
      </div>
      {item.description && <p className="mt-1 text-neutral-400">{item.description}</p>}
      {(item.memory || fit?.label) && (
        <p className="mt-1 text-neutral-400" title={fit?.note || undefined}>
          {[item.memory, fit?.label].filter(Boolean).join(" · ")}
        </p>
      )}
      {item.kind === "comfy" && item.files.length > 1 && (
        <p className="mt-1 break-all text-neutral-500">{item.files.map((f) => f.filename).join(", ")}</p>
      )}

      <div className="mt-2 flex flex-wrap items-center gap-2">
        {item.kind === "gguf" && item.imagePart && !busy && !installed && (
          <label className="flex items-center gap-1 text-neutral-400">
            <input type="checkbox" checked={withImagePart} onChange={(e) => setWithImagePart(e.target.checked)} />
            {`With image input (+${formatBytes(item.imagePart.expectedBytes ?? 0)})`}
          </label>
        )}
        {!busy && !installed && (
          <button type="button" className="kh-control text-xs" onClick={start}>
            {failed || entry?.status === "cancelled" || job?.error ? "Download again" : "Download"}
          </button>
        )}
        {failed && entry && (
          <button type="button" className="kh-control text-xs" onClick={act(() => store.retry(entry.filename))}>
            Retry
          </button>
        )}
        {(moving || paused) && entry && (
          <span role="status" data-kh-progress="" className="mr-auto">
            {downloadLine(entry)}
          </span>
        )}
        {jobRunning && !moving && !paused && job?.status && (
          <span role="status" className="mr-auto">
            {job.status}
          </span>
        )}
        {moving && entry && entry.status !== "pausing" && (
          <button type="button" className="kh-control text-xs" onClick={act(() => store.pause(entry.filename))}>
            Pause
          </button>
        )}
        {paused && entry && (
          <button type="button" className="kh-control text-xs" onClick={act(() => store.resume(entry.filename))}>
            Resume
          </button>
        )}
        {busy && (
          <button
            type="button"
            className="kh-control text-xs"
            onClick={act(async () => {
              if (jobRunning) cancelItem(item.id);
              else if (entry) for (const f of files) if (store.downloads[f] && store.downloads[f].status !== "complete") await store.cancel(f);
            })}
          >
            Cancel
          </button>
        )}
        {entry?.status === "complete" && !busy && !installed && <span className="text-neutral-400">Downloaded</span>}
      </div>
      {shownError && (
        <p role="alert" className="mt-1 text-red-400">
          {shownError}
        </p>
      )}
    </li>
  );
}
