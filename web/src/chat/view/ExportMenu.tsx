// "Export chat": Markdown or JSON through the shell's export.
import { useState } from "react";
import { exportConversation, exportMissingNote, type ExportFormat } from "../../app/export/export_conversation";
import type { Conversation } from "../store";
import { downloadedText, savedToText, VIEW_TEXTS } from "./view_texts";

export function exportResultText(outcome: Awaited<ReturnType<typeof exportConversation>>, format: ExportFormat): string | null {
  switch (outcome.status) {
    case "saved":
      return savedToText(outcome.path, outcome.missing > 0 ? exportMissingNote(outcome.missing) : "");
    case "downloaded":
      return downloadedText(format);
    case "cancelled":
      return null;
    default:
      return VIEW_TEXTS.exportFailed;
  }
}

export function ExportMenu({ conversation }: { conversation: Conversation }) {
  const [open, setOpen] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const run = async (format: ExportFormat) => {
    setOpen(false);
    try {
      setResult(exportResultText(await exportConversation(conversation as never, format), format));
    } catch {
      setResult(VIEW_TEXTS.exportFailed);
    }
  };
  return (
    <div className="relative text-xs">
      <button type="button" onClick={() => setOpen(!open)}>
        {VIEW_TEXTS.exportChat}
      </button>
      {open && (
        <div role="menu" className="absolute right-0 z-20 mt-1 rounded border border-white/10 bg-neutral-900 p-1">
          <button type="button" role="menuitem" className="block px-2" onClick={() => void run("markdown")}>
            {VIEW_TEXTS.exportMarkdown}
          </button>
          <button type="button" role="menuitem" className="block px-2" onClick={() => void run("json")}>
            {VIEW_TEXTS.exportJson}
          </button>
        </div>
      )}
      {result && (
        <span role="status" className="ml-2 opacity-80">
          {result}
        </span>
      )}
    </div>
  );
}
