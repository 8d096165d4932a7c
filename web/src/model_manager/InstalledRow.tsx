// One installed model: its name, size, place and engine, and what can be done
// with it (move it to the Trash, show its folder, add its image part).
import { Copy, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import { AddImageInput } from "../models/AddImageInput";
import { formatBytes } from "../ui/format";
import { removeEntry } from "./actions";
import type { InstalledEntry } from "./installed";
import { copyEntryFolder } from "./open_folder";

const CONFIRM_MS = 3_000;

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error ?? "");
}

export const InstalledRow = memo(function InstalledRow({ entry, highlighted }: { entry: InstalledEntry; highlighted: boolean }) {
  const [confirming, setConfirming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);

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

  const copyFolder = async () => {
    const note = await copyEntryFolder(entry);
    setMessage(note ? { text: note, error: false } : null);
  };

  const removeTitle = entry.removal.kind === "ollama" ? "Remove this model from Ollama" : "Move this model to the Trash";
  return (
    <li
      data-kh-model-entry={entry.id}
      data-kh-found={highlighted ? "" : undefined}
      className={`rounded-md border px-3 py-2 text-xs ${highlighted ? "border-kh-accent" : "border-white/5"}`}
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
        {entry.path && entry.category === "chat" && entry.engine !== "Ollama" && (
          <AddImageInput model={{ path: entry.path, imagePartInstalled: entry.imagePartInstalled, supportsVision: entry.supportsVision }} label={entry.label} />
        )}
        {entry.folder && (
          <button type="button" className="kh-control text-xs" title="Copy the path of the folder that holds this model" onClick={() => void copyFolder()}>
            <Copy size={12} className="mr-1 inline" />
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
            <Trash2 size={12} className="mr-1 inline" />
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
