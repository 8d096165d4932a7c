// The "Import from other chatbots" section: reads another chat service's
// export, lists its conversations with what importing each would do, and
// imports the chosen ones as chats (or adds them to the open chat's
// documents).
import { useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import { flushChatPersist, useChatStore } from "../../chat/store";
import { uploadDocument } from "../../documents/document_chat";
import { useModelStore } from "../../models/model_store";
import { readChatExport } from "../chat_export/run_import";
import type { ExportListing, ListedConversation } from "../chat_export/types";
import { addAsDocuments, documentsOutcomeText } from "../chat_import_documents";
import { chatsById, classifyImport, importSummary, type ImportClass } from "../chat_import_plan";
import { importConversationsInBatches } from "../chat_import_run";
import {
  ADD_AS_DOCUMENTS_LABEL,
  countLine,
  NOTHING_FOUND_TEXT,
  OPEN_A_CHAT_FIRST,
  plural,
  progressText,
  readFailureText,
  ROW_MARKS,
} from "../chat_import_texts";

const PAGE = 200;
const FILTER_FROM = 10;

type Notice = { text: string; tone: "info" | "error" | "ok" };

function classifyAll(conversations: readonly ListedConversation[]): ImportClass[] {
  const known = chatsById(useChatStore.getState().conversations);
  return conversations.map((conversation) => classifyImport(conversation, known));
}

function selectable(classes: readonly ImportClass[]): Set<number> {
  const out = new Set<number>();
  classes.forEach((kind, index) => kind !== "present" && out.add(index));
  return out;
}

const nextFrame = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function dateOf(conversation: ListedConversation): string {
  const at = conversation.updatedAt ?? conversation.createdAt;
  return at === undefined ? "" : new Date(at).toLocaleDateString();
}

export function ChatImportSection() {
  const [result, setResult] = useState<ExportListing | null>(null);
  const [classes, setClasses] = useState<ImportClass[]>([]);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [filter, setFilter] = useState("");
  const [shown, setShown] = useState(PAGE);
  const [busy, setBusy] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const activeChat = useChatStore((state) => state.activeConversationId);
  const live = useRef(true);
  // The export being read or listed; let go when another is chosen or the section closes.
  const held = useRef<ExportListing | null>(null);
  const reading = useRef(0);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      held.current?.close();
      held.current = null;
    };
  }, []);
  const whileMounted = <T,>(set: (value: T) => void) => (value: T) => live.current && set(value);

  const conversations = result?.conversations ?? [];
  const filtered = useMemo(() => {
    const needle = filter.trim().toLowerCase();
    const all = conversations.map((_, index) => index);
    return needle ? all.filter((index) => conversations[index].title.toLowerCase().includes(needle)) : all;
  }, [conversations, filter]);
  const present = classes.filter((kind) => kind === "present").length;
  const allFilteredSelected = filtered.length > 0 && filtered.every((index) => selected.has(index));
  const chosen = () => {
    const indices = conversations.flatMap((_, index) => (selected.has(index) ? [index] : []));
    return result ? result.conversationsAt(indices) : Promise.resolve([]);
  };

  async function onFile(event: ChangeEvent<HTMLInputElement>) {
    const file = event.target.files?.[0];
    event.target.value = "";
    if (!file) return;
    held.current?.close();
    held.current = null;
    const turn = ++reading.current;
    setResult(null);
    setClasses([]);
    setSelected(new Set());
    setFilter("");
    setShown(PAGE);
    setNotice(null);
    setBusy("Reading export…");
    try {
      const read = await readChatExport(file, (progress) => whileMounted(setBusy)(progressText(progress)));
      if (!live.current || turn !== reading.current) {
        read.close();
        return;
      }
      if (read.conversations.length === 0) {
        read.close();
        setNotice({ text: NOTHING_FOUND_TEXT, tone: "info" });
        return;
      }
      const kinds = classifyAll(read.conversations);
      held.current = read;
      setResult(read);
      setClasses(kinds);
      setSelected(selectable(kinds));
    } catch (error) {
      whileMounted(setNotice)({ text: readFailureText(error instanceof Error ? error.message : String(error)), tone: "error" });
    } finally {
      whileMounted(setBusy)(null);
    }
  }

  async function importChosen() {
    setNotice(null);
    setBusy(`Importing 0 of ${selected.size}`);
    try {
      const list = await chosen();
      const tally = await importConversationsInBatches(
        list,
        {
          chats: () => useChatStore.getState().conversations,
          merge: (chats) => useChatStore.getState().importConversations(chats, "merge"),
          flush: flushChatPersist,
          model: () => useModelStore.getState().activeModel ?? "",
          now: Date.now,
          pause: nextFrame,
        },
        (done, total) => whileMounted(setBusy)(`Importing ${done} of ${total}`),
      );
      if (!live.current) return;
      const kinds = classifyAll(conversations);
      setClasses(kinds);
      setSelected(selectable(kinds));
      setNotice({ text: importSummary(tally), tone: "ok" });
    } catch (error) {
      whileMounted(setNotice)({ text: `Import stopped: ${error instanceof Error ? error.message : String(error)}`, tone: "error" });
    } finally {
      whileMounted(setBusy)(null);
    }
  }

  async function addToDocuments() {
    const chatId = useChatStore.getState().activeConversationId;
    if (!chatId) return;
    setNotice(null);
    setBusy(`Adding ${selected.size} document${plural(selected.size)}…`);
    try {
      const list = await chosen();
      const outcome = await addAsDocuments(list, (file) => uploadDocument(chatId, file));
      whileMounted(setNotice)({ text: documentsOutcomeText(outcome.added, outcome.failures), tone: outcome.failures.length ? "error" : "ok" });
    } catch (error) {
      // The export's messages could not be had back from where it was read.
      whileMounted(setNotice)({ text: readFailureText(error instanceof Error ? error.message : String(error)), tone: "error" });
    } finally {
      whileMounted(setBusy)(null);
    }
  }

  function toggle(index: number) {
    setSelected((was) => {
      const next = new Set(was);
      if (next.has(index)) next.delete(index);
      else next.add(index);
      return next;
    });
  }

  function toggleAll() {
    setSelected((was) => {
      const next = new Set(was);
      for (const index of filtered) {
        if (allFilteredSelected) next.delete(index);
        else next.add(index);
      }
      return next;
    });
  }

  const visible = filtered.slice(0, shown);
  const hidden = filtered.length - visible.length;

  return (
    <div className="space-y-3" data-kh-section="chat-import">
      <p className="text-xs opacity-70">
        Bring your history from ChatGPT, Claude or Gemini: choose the export's .zip or its .json file. Images and files in the
        export are noted in the text but not imported.
      </p>
      <label className="kh-control inline-flex cursor-pointer items-center">
        <span>Choose export file…</span>
        <input type="file" accept=".json,.zip" className="kh-sr-only" aria-label="Choose export file" disabled={busy !== null} onChange={onFile} />
      </label>
      {busy && (
        <p role="status" className="text-xs">
          {busy}
        </p>
      )}
      {result && conversations.length > 0 && (
        <div className="space-y-2">
          <p className="text-xs" data-kh-import-count="">
            {countLine(conversations.length, selected.size, present, result.skipped)}
          </p>
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" className="kh-control" onClick={toggleAll} disabled={filtered.length === 0}>
              {allFilteredSelected ? "Select none" : "Select all"}
            </button>
            {conversations.length > FILTER_FROM && (
              <input
                type="search"
                className="min-w-0 flex-1 rounded border border-[var(--kh-border,#8884)] bg-transparent px-2 py-1 text-xs"
                placeholder="Filter by title"
                aria-label="Filter by title"
                value={filter}
                onChange={(event) => {
                  setFilter(event.target.value);
                  setShown(PAGE);
                }}
              />
            )}
          </div>
          <ul className="max-h-80 divide-y divide-[var(--kh-border,#8884)] overflow-y-auto rounded border border-[var(--kh-border,#8884)]">
            {visible.map((index) => {
              const conversation = conversations[index];
              const mark = ROW_MARKS[classes[index]];
              return (
                <li key={conversation.id} className="px-2 py-1">
                  <label className="flex items-start gap-2 text-xs">
                    <input type="checkbox" checked={selected.has(index)} onChange={() => toggle(index)} aria-label={conversation.title} />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-medium">{conversation.title}</span>
                      <span className="block opacity-60">
                        {[dateOf(conversation), `${conversation.messageCount} message${plural(conversation.messageCount)}`].filter(Boolean).join(" · ")}
                      </span>
                      {mark && <span className="block text-[var(--kh-accent,#2563eb)]" data-kh-import-mark="">{mark}</span>}
                    </span>
                  </label>
                </li>
              );
            })}
          </ul>
          {hidden > 0 && (
            <button type="button" className="kh-control" onClick={() => setShown((was) => was + PAGE)}>
              {`Show ${Math.min(PAGE, hidden)} more (${hidden} not shown)`}
            </button>
          )}
          <div className="flex flex-wrap gap-2">
            <button type="button" className="kh-control kh-primary" disabled={busy !== null || selected.size === 0} onClick={importChosen}>
              {busy?.startsWith("Importing") ? busy : `Import ${selected.size} chat${plural(selected.size)}`}
            </button>
            <button
              type="button"
              className="kh-control"
              disabled={busy !== null || selected.size === 0 || !activeChat}
              title={activeChat ? undefined : OPEN_A_CHAT_FIRST}
              onClick={addToDocuments}
            >
              {ADD_AS_DOCUMENTS_LABEL}
            </button>
          </div>
        </div>
      )}
      {notice && (
        <p
          role={notice.tone === "error" ? "alert" : "status"}
          className={`whitespace-pre-line text-xs ${notice.tone === "error" ? "text-red-600" : notice.tone === "ok" ? "text-green-600" : "opacity-80"}`}
        >
          {notice.text}
        </p>
      )}
    </div>
  );
}
