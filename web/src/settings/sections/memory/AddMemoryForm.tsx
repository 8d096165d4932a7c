// "Add Memory": a memory the user writes themselves.
import { useState } from "react";
import { useMemoryStore } from "../../../memory/memory_store";
import { DESCRIPTION_LIMIT, TITLE_LIMIT } from "../../../memory/types";
import { BUTTON_CLASS, INPUT_CLASS } from "../storage/FolderField";
import { ALREADY_SAVED_TEXT } from "./memory_rules";

export function AddMemoryForm({ projectScope }: { projectScope: string | undefined }) {
  const [open, setOpen] = useState(false);
  const [title, setTitle] = useState("");
  const [details, setDetails] = useState("");
  const [sensitive, setSensitive] = useState(false);
  const [inProject, setInProject] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const reset = () => {
    setTitle("");
    setDetails("");
    setSensitive(false);
    setInProject(true);
    setError(null);
  };

  const save = () => {
    if (!title.trim()) return setError("Add a title.");
    if (!details.trim()) return setError("Add some details.");
    const id = useMemoryStore.getState().addMemory({
      type: "user",
      title: title.slice(0, TITLE_LIMIT),
      description: details.slice(0, DESCRIPTION_LIMIT),
      content: details.trim(),
      tags: [],
      source: "manual",
      sensitive,
      ...(projectScope && inProject ? { scope: projectScope } : {}),
    });
    if (!id) return setError(ALREADY_SAVED_TEXT);
    reset();
    setOpen(false);
  };

  if (!open) {
    return (
      <button type="button" className={BUTTON_CLASS} onClick={() => setOpen(true)}>
        Add Memory
      </button>
    );
  }
  return (
    <div className="space-y-1 rounded-md border border-[var(--kh-border,#8884)] p-2" data-kh-memory-add>
      <input
        className={INPUT_CLASS}
        aria-label="What should I remember?"
        placeholder="What should I remember?"
        maxLength={TITLE_LIMIT}
        value={title}
        onChange={(e) => {
          setTitle(e.target.value);
          setError(null);
        }}
      />
      <textarea
        className={INPUT_CLASS}
        aria-label="Details"
        placeholder="Details… (required)"
        rows={3}
        value={details}
        onChange={(e) => {
          setDetails(e.target.value);
          setError(null);
        }}
      />
      <label className="flex items-center gap-1 text-xs">
        <input type="checkbox" checked={sensitive} onChange={(e) => setSensitive(e.target.checked)} />
        Sensitive: exclude from AI requests
      </label>
      {projectScope && (
        <label className="flex items-center gap-1 text-xs">
          <input type="checkbox" checked={inProject} onChange={(e) => setInProject(e.target.checked)} />
          Save in project {projectScope}
        </label>
      )}
      {error && (
        <p role="alert" className="text-xs text-red-600">
          {error}
        </p>
      )}
      <div className="flex gap-2">
        <button type="button" className="kh-primary" disabled={!title || !details} onClick={save}>
          Save
        </button>
        <button
          type="button"
          className={BUTTON_CLASS}
          onClick={() => {
            reset();
            setOpen(false);
          }}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}
