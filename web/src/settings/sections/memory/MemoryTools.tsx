// The list's tools: re-embedding, export, import and the two-click "Clear".
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { useMemoryStore } from "../../../memory/memory_store";
import { downloadText } from "../../../utils/download_text";
import { BUTTON_CLASS } from "../storage/FolderField";
import { importMemoryFile, type ImportNotice } from "./memory_import";
import { CLEAR_CONFIRM_MS, EMBEDDED_SHOWN_MS } from "./memory_rules";

type EmbedState = "idle" | "running" | "done";

function useLive() {
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  return live;
}

export function MemoryTools({ hasEntries }: { hasEntries: boolean }) {
  const [embed, setEmbed] = useState<EmbedState>("idle");
  const [confirming, setConfirming] = useState(false);
  const [notice, setNotice] = useState<ImportNotice | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const live = useLive();
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (ms: number, run: () => void) => timers.current.push(setTimeout(() => live.current && run(), ms));

  const reEmbed = async () => {
    if (embed !== "idle") return;
    setEmbed("running");
    try {
      await useMemoryStore.getState().ensureMemoryEmbeddings();
      if (!live.current) return;
      setEmbed("done");
      later(EMBEDDED_SHOWN_MS, () => setEmbed("idle"));
    } catch {
      if (live.current) setEmbed("idle");
    }
  };

  const clear = () => {
    if (!confirming) {
      setConfirming(true);
      later(CLEAR_CONFIRM_MS, () => setConfirming(false));
      return;
    }
    setConfirming(false);
    useMemoryStore.getState().clearAll();
  };

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    const outcome = await importMemoryFile(file);
    if (live.current) setNotice(outcome);
  };

  return (
    <div className="space-y-1">
      <div className="flex flex-wrap gap-2">
        {hasEntries && (
          <button type="button" className={BUTTON_CLASS} disabled={embed === "running"} onClick={() => void reEmbed()}>
            {embed === "running" ? "Re-embedding…" : embed === "done" ? "Embeddings updated" : "Re-embed all"}
          </button>
        )}
        <button type="button" className={BUTTON_CLASS} onClick={() => downloadText(useMemoryStore.getState().exportAsMarkdown(), "memory.md", "text/markdown")}>
          .md
        </button>
        <button type="button" className={BUTTON_CLASS} onClick={() => downloadText(useMemoryStore.getState().exportAsJSON(), "memory.json", "application/json")}>
          .json
        </button>
        <button type="button" className={BUTTON_CLASS} onClick={() => fileInput.current?.click()}>
          Import
        </button>
        <button type="button" className={confirming ? "kh-dialog-btn-danger" : BUTTON_CLASS} onClick={clear}>
          {confirming ? "Sure?" : "Clear"}
        </button>
      </div>
      <input
        ref={fileInput}
        type="file"
        className="hidden"
        accept=".md,.txt,.json"
        aria-label="Memory file"
        data-kh-memory-input
        onChange={(event) => void onFile(event)}
      />
      {notice && (
        <p role={notice.error ? "alert" : "status"} className={`text-xs ${notice.error ? "text-red-600" : "text-green-600"}`}>
          {notice.text}
        </p>
      )}
    </div>
  );
}
