// The Tags view of the dialog: create, rename (Enter saves, Escape cancels)
// and remove (a second click within 3 s) the tags that pair workflows and
// models.
import { Pencil, Trash2 } from "lucide-react";
import { useState } from "react";
import { useWorkflowStore } from "../workflow_store";
import { CREATE_TAG, NEW_TAG_PLACEHOLDER, removeTitle } from "./dialog_texts";
import { useConfirmTwice } from "./use_confirm_twice";

export function TagsTab() {
  const tags = useWorkflowStore((s) => s.tags);
  const [draft, setDraft] = useState("");
  const [editing, setEditing] = useState<{ id: string; name: string } | null>(null);
  const confirm = useConfirmTwice();
  const store = () => useWorkflowStore.getState();

  const create = () => {
    if (store().createTag(draft)) setDraft("");
  };
  const saveRename = () => {
    if (editing && store().renameTag(editing.id, editing.name)) setEditing(null);
  };

  return (
    <div className="space-y-3">
      <div className="flex gap-2">
        <input
          type="text"
          className="min-w-0 flex-1 rounded-md border border-[var(--kh-border)] bg-transparent px-2 py-1 text-sm"
          placeholder={NEW_TAG_PLACEHOLDER}
          aria-label={NEW_TAG_PLACEHOLDER}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              create();
            }
          }}
        />
        <button type="button" className="kh-primary rounded-md px-3 py-1 text-sm" disabled={draft.trim() === ""} onClick={create}>
          {CREATE_TAG}
        </button>
      </div>
      <ul className="space-y-1">
        {tags.map((tag) => (
          <li key={tag.id} className="flex items-center gap-2 rounded-md border border-[var(--kh-border)] px-2 py-1 text-sm" data-kh-tag={tag.name}>
            {editing?.id === tag.id ? (
              <input
                type="text"
                autoFocus
                className="min-w-0 flex-1 rounded border border-[var(--kh-border)] bg-transparent px-1"
                aria-label={`Rename ${tag.name}`}
                value={editing.name}
                onChange={(event) => setEditing({ id: tag.id, name: event.target.value })}
                onKeyDown={(event) => {
                  if (event.key === "Enter") {
                    event.preventDefault();
                    saveRename();
                  } else if (event.key === "Escape") {
                    // Cancels the rename only, not the dialog.
                    event.preventDefault();
                    event.stopPropagation();
                    setEditing(null);
                  }
                }}
              />
            ) : (
              <span className="flex-1">{tag.name}</span>
            )}
            <button type="button" className="rounded p-1 opacity-60" title="Rename" aria-label={`Rename ${tag.name}`} onClick={() => setEditing({ id: tag.id, name: tag.name })}>
              <Pencil size={14} />
            </button>
            <button
              type="button"
              className={`rounded p-1 ${confirm.armed === tag.id ? "text-[var(--kh-danger)]" : "opacity-60"}`}
              title={removeTitle("tag")}
              aria-label={removeTitle("tag")}
              onClick={() => {
                if (confirm.click(tag.id)) store().deleteTag(tag.id);
              }}
            >
              <Trash2 size={14} />
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
