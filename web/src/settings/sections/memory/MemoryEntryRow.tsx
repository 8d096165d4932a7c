// One memory of the list, and its edit form.
import { useState } from "react";
import { Pencil, Trash2 } from "lucide-react";
import { useMemoryStore } from "../../../memory/memory_store";
import { isOutOfDate, DESCRIPTION_LIMIT, TITLE_LIMIT, type MemoryEntry } from "../../../memory/types";
import { BUTTON_CLASS, INPUT_CLASS } from "../storage/FolderField";
import { MAX_SCOPE_LENGTH, sourceText, TYPE_DOT_CLASS } from "./memory_rules";

const SENSITIVE_LABEL = "Sensitive: exclude from AI requests";

function EditForm({ entry, close }: { entry: MemoryEntry; close: () => void }) {
  const [title, setTitle] = useState(entry.title);
  const [content, setContent] = useState(entry.content);
  const [scope, setScope] = useState(entry.scope ?? "");
  const ready = title.trim() !== "" && content.trim() !== "";
  const save = () => {
    if (!ready) return;
    const text = content.trim();
    useMemoryStore.getState().updateMemory(entry.id, {
      title: title.trim().slice(0, TITLE_LIMIT),
      content: text,
      description: text.slice(0, DESCRIPTION_LIMIT),
      scope: scope.trim() || undefined,
    });
    close();
  };
  return (
    <div className="space-y-1" data-kh-memory-edit>
      <input className={INPUT_CLASS} aria-label="Title" maxLength={TITLE_LIMIT} value={title} onChange={(e) => setTitle(e.target.value)} />
      <textarea className={INPUT_CLASS} aria-label="Content" rows={3} value={content} onChange={(e) => setContent(e.target.value)} />
      <input
        className={INPUT_CLASS}
        aria-label="Project ID"
        placeholder="Blank is global"
        maxLength={MAX_SCOPE_LENGTH}
        value={scope}
        onChange={(e) => setScope(e.target.value)}
      />
      <div className="flex gap-2">
        <button type="button" className="kh-primary" disabled={!ready} onClick={save}>
          Save
        </button>
        <button type="button" className={BUTTON_CLASS} onClick={close}>
          Cancel
        </button>
      </div>
    </div>
  );
}

export function MemoryEntryRow({ entry }: { entry: MemoryEntry }) {
  const [editing, setEditing] = useState(false);
  const outdated = isOutOfDate(entry);
  const store = useMemoryStore.getState;
  if (editing && !outdated) {
    return (
      <li className="rounded-md border border-[var(--kh-border,#8884)] p-2" data-kh-memory={entry.id}>
        <EditForm entry={entry} close={() => setEditing(false)} />
      </li>
    );
  }
  return (
    <li className={`group relative space-y-1 rounded-md border border-[var(--kh-border,#8884)] p-2 ${outdated ? "opacity-60" : ""}`} data-kh-memory={entry.id}>
      <div className="flex items-center gap-2 pr-14">
        <span className={`inline-block h-2 w-2 shrink-0 rounded-full ${TYPE_DOT_CLASS[entry.type]}`} aria-hidden="true" data-kh-memory-type={entry.type} />
        <span className="truncate font-medium">{entry.title}</span>
        {outdated && (
          <span className="rounded bg-gray-500/30 px-1 text-[10px]" title="Outdated, kept for reference, not injected into prompts">
            outdated
          </span>
        )}
      </div>
      <p className="line-clamp-2 text-xs opacity-80">{entry.content}</p>
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-[11px] opacity-70">
        {entry.scope && <span>Project: {entry.scope}</span>}
        <span>Source: {sourceText(entry)}</span>
        <span>{entry.confirmedAt ? `Reviewed: ${new Date(entry.confirmedAt).toLocaleString("en-US")}` : "Not reviewed"}</span>
      </div>
      <div className="flex flex-wrap items-center gap-3 text-xs">
        {!outdated && (
          <button type="button" className="kh-control" onClick={() => store().confirmMemory(entry.id)}>
            Confirm reviewed
          </button>
        )}
        <label className="flex items-center gap-1">
          <input
            type="checkbox"
            checked={entry.sensitive === true}
            onChange={(event) => store().updateMemory(entry.id, { sensitive: event.target.checked })}
          />
          {SENSITIVE_LABEL}
        </label>
      </div>
      <div className="absolute right-1 top-1 hidden gap-0.5 group-focus-within:flex group-hover:flex">
        {!outdated && (
          <button type="button" className="kh-control kh-control--icon" aria-label="Edit entry" title="Edit entry" onClick={() => setEditing(true)}>
            <Pencil className="h-3 w-3" aria-hidden="true" />
          </button>
        )}
        <button type="button" className="kh-control kh-control--icon" aria-label="Delete entry" title="Delete entry" onClick={() => store().removeMemory(entry.id)}>
          <Trash2 className="h-3 w-3" aria-hidden="true" />
        </button>
      </div>
    </li>
  );
}
