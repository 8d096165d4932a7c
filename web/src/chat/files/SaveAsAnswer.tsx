// "Save as" for a whole answer: the user names the file (the extension
// chooses the kind) and the answer is built and saved like a file card.
import { FileDown } from "lucide-react";
import { useState, type FormEvent } from "react";

export const SAVE_AS_TEXTS = {
  saveAs: "Save as",
  fileName: "File name",
  save: "Save",
  cancel: "Cancel",
  making: "Making the file…",
} as const;

export const SAVE_AS_DEFAULT_NAME = "answer.md";

export function SaveAsButton({ onOpen }: { onOpen: () => void }) {
  return (
    <button type="button" aria-label={SAVE_AS_TEXTS.saveAs} title={SAVE_AS_TEXTS.saveAs} onClick={onOpen}>
      <FileDown size={12} />
    </button>
  );
}

export function SaveAsForm({ text, onClose }: { text: string; onClose: () => void }) {
  const [name, setName] = useState(SAVE_AS_DEFAULT_NAME);
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const chosen = name.trim();
    if (!chosen || busy) return;
    setBusy(true);
    setStatus(SAVE_AS_TEXTS.making);
    const { saveChatFile } = await import("./save_chat_file");
    const result = await saveChatFile(chosen, text, setStatus);
    setBusy(false);
    if (result.ok) onClose();
    else setStatus(result.text);
  };
  return (
    <form className="mt-1 flex flex-wrap items-center gap-2 text-xs" onSubmit={(event) => void submit(event)}>
      <input
        autoFocus
        aria-label={SAVE_AS_TEXTS.fileName}
        className="rounded bg-white/5 px-2 py-1"
        value={name}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") onClose();
        }}
      />
      <button type="submit" disabled={busy || !name.trim()}>
        {SAVE_AS_TEXTS.save}
      </button>
      <button type="button" onClick={onClose}>
        {SAVE_AS_TEXTS.cancel}
      </button>
      {status && <span role="status">{status}</span>}
    </form>
  );
}
