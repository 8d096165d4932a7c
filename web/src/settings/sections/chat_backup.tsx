// The "Chat Backup" section: every chat out to one JSON file, and such a
// file back in (merged: chats already here stay as they are).
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { exportAllChats } from "../../app/export/export_conversation";
import { parseChatExport } from "../../app/export/parse_chat_export";
import { backendCall } from "../../bridge/backend";
import { isDesktopShell } from "../../bridge/shell";
import { flushChatPersist, useChatStore } from "../../chat/store";
import { exportOutcomeText, importOutcomeText, NO_CHATS_TEXT, UNREADABLE_FILE_TEXT } from "../chat_backup_texts";

type Notice = { text: string; error: boolean };

function messageOf(error: unknown, fallback: string): string {
  if (typeof error === "string" && error) return error;
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}

export function ChatBackupSection() {
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const say = (next: Notice | null) => live.current && setNotice(next);

  async function exportChats() {
    const conversations = useChatStore.getState().conversations;
    if (conversations.length === 0) {
      setNotice({ text: NO_CHATS_TEXT, error: false });
      return;
    }
    setBusy(true);
    setNotice(null);
    try {
      say(exportOutcomeText(await exportAllChats(conversations)));
    } finally {
      if (live.current) setBusy(false);
    }
  }

  async function importText(text: string) {
    const parsed = parseChatExport(text);
    if (!parsed.ok) {
      say({ text: parsed.error, error: true });
      return;
    }
    const { added, skipped } = useChatStore.getState().importConversations(parsed.conversations, "merge");
    await flushChatPersist().catch(() => {});
    say({ text: importOutcomeText(added, skipped), error: false });
  }

  async function importChats() {
    if (!isDesktopShell()) {
      fileInput.current?.click();
      return;
    }
    setBusy(true);
    setNotice(null);
    try {
      const text = await backendCall("import_chats_dialog");
      if (typeof text === "string") await importText(text);
    } catch (error) {
      say({ text: messageOf(error, "Could not import that file."), error: true });
    } finally {
      if (live.current) setBusy(false);
    }
  }

  async function onFile(event: ChangeEvent<HTMLInputElement>) {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    setBusy(true);
    setNotice(null);
    try {
      let text: string;
      try {
        text = await file.text();
      } catch {
        say({ text: UNREADABLE_FILE_TEXT, error: true });
        return;
      }
      await importText(text);
    } catch (error) {
      say({ text: messageOf(error, "Could not import that file."), error: true });
    } finally {
      if (live.current) setBusy(false);
    }
  }

  return (
    <div className="space-y-3" data-kh-section="chat-backup">
      <p className="text-xs opacity-70">Save every chat to one JSON file, or bring such a file back. Chats already here stay as they are.</p>
      <div className="flex flex-wrap gap-2">
        <button type="button" className="kh-control" disabled={busy} onClick={exportChats}>
          Export all chats
        </button>
        <button type="button" className="kh-control" disabled={busy} onClick={importChats}>
          Import chats
        </button>
        <input ref={fileInput} type="file" accept=".json" className="kh-sr-only" tabIndex={-1} aria-hidden="true" onChange={onFile} />
      </div>
      {notice && (
        <p role={notice.error ? "alert" : "status"} className={`text-xs ${notice.error ? "text-red-600" : "text-green-600"}`}>
          {notice.text}
        </p>
      )}
    </div>
  );
}
