// One installed model: its name, size, place and engine, and what can be done
// with it (move it to the Trash, show its folder, add its image part).
import { memo, useState } from "react";
import { useDownloadStore } from "../downloads/download_store";
import { AddImageInput } from "../models/AddImageInput";
import { catalogueImagePart } from "../models/image_part";
import { parseHfFileAddress } from "../models/hf_address";
import { formatBytes } from "../ui/format";
import { removeEntry } from "./actions";
import type { InstalledEntry } from "./installed";
import { copyEntryFolder, openEntryFolder } from "./open_folder";

const CONFIRM_MS = 3_000;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

// Whether an image part can be known for the file: the catalogue names one,
// or the file came from a hub repository that may hold one. Rows of other
// files skip the offer's look-up altogether.
function mayOfferImagePart(entry: InstalledEntry, downloadedFrom: string | undefined): boolean {
  if (!entry.path || entry.imagePartInstalled !== false || entry.engine === "Ollama") return false;
  return catalogueImagePart(entry.fileName) !== null || (downloadedFrom !== undefined && parseHfFileAddress(downloadedFrom) !== null);
}

export const InstalledRow = memo(function InstalledRow({ entry, highlighted }: { entry: InstalledEntry; highlighted: boolean }) {
  const downloadedFrom = useDownloadStore((s) => s.downloadMeta[entry.fileName]?.url);
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);
  // Set once opening the folder failed: the row then offers its path to copy.
  const [openFailed, setOpenFailed] = useState(false);

  const remove = async () => {
    if (!confirming) {
      setConfirming(true);
      setTimeout(() => setConfirming(false), CONFIRM_MS);
      return;
    }
    setConfirming(false);
    setBusy(true);
    setMessage(null);
    try {
      const note = await removeEntry(entry);
      if (note) setMessage({ text: note, error: false });
    } catch (error) {
      setMessage({ text: errorText(error), error: true });
    } finally {
      setBusy(false);
    }
  };

  const openFolder = async () => {
    const problem = await openEntryFolder(entry);
    setOpenFailed(problem !== null);
    setMessage(problem ? { text: problem, error: true } : null);
  };

  const copyFolder = async () => {
    const note = await copyEntryFolder(entry);
    setMessage(note ? { text: note, error: false } : null);
  };

  const removeTitle = entry.removal.kind === "ollama" ? "Remove this model from Ollama" : "Move this model to the Trash";
  return (
    <li
      data-kh-model-entry={entry.id}
      data-kh-found={highlighted ? "" : undefined}
      className={`rounded-md border px-3 py-2 text-xs [contain-intrinsic-size:auto_64px] [content-visibility:auto] ${highlighted ? "border-kh-accent" : "border-white/5"}`}
    >
      <div className="flex flex-wrap items-center gap-2">
        <span className="mr-auto min-w-0 break-all font-medium">{entry.label}</span>
        {entry.kind && <span className="rounded bg-white/5 px-1.5 py-0.5 text-neutral-400">{entry.kind}</span>}
        <span data-kh-size="">{entry.sizeBytes > 0 ? formatBytes(entry.sizeBytes) : "size unknown"}</span>
        <span className="text-neutral-400">{entry.engine}</span>
      </div>
      <div className="mt-1 flex flex-wrap items-center gap-2">
        <span className="mr-auto min-w-0 break-all font-mono text-neutral-400" title={entry.location}>
          {entry.location}
        </span>
        {mayOfferImagePart(entry, downloadedFrom) && (
          <AddImageInput model={{ path: entry.path!, imagePartInstalled: entry.imagePartInstalled, supportsVision: entry.supportsVision }} label={entry.label} />
        )}
        {entry.folder && (
          <button type="button" className="kh-control text-xs" title="Show the folder that holds this model in the file manager" onClick={() => void openFolder()}>
            Open folder
          </button>
        )}
        {entry.folder && openFailed && (
          <button type="button" className="kh-control text-xs" title="Copy the path of the folder that holds this model" onClick={() => void copyFolder()}>
            Copy folder path
          </button>
        )}
        {entry.removal.kind !== "none" && (
          <button
            type="button"
            className="kh-control text-xs"
            disabled={busy}
            title={confirming ? "Click again to confirm" : removeTitle}
            onClick={() => void remove()}
          >
            {busy ? "Removing…" : confirming ? "Confirm" : "Delete"}
          </button>
        )}
      </div>
      {message && (
        <p role={message.error ? "alert" : "status"} className={`mt-1 ${message.error ? "text-red-400" : "text-neutral-400"}`}>
          {message.text}
        </p>
      )}
    </li>
  );
});
