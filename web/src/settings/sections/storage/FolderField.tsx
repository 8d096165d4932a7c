// A folder path field with "Browse…" and "Reset": an edit is committed when
// the field loses focus, on Enter, after a pick and, when asked, when the
// field unmounts with an edit not yet committed.
import { useEffect, useRef, useState } from "react";
import { backendCall } from "../../../bridge/backend";
import { errorMessage } from "../../../errors/provider_errors";
import { PICK_FOLDER_FAILED_TEXT } from "./folder_texts";

// Fields without a width of their own; INPUT_CLASS fills the row.
export const FIELD_CLASS =
  "min-w-0 rounded-md border border-[var(--kh-border,#8884)] bg-transparent px-2 py-1 text-sm outline-none focus:border-[var(--color-kh-accent,#60a5fa)]";
export const INPUT_CLASS = `w-full ${FIELD_CLASS}`;
export const BUTTON_CLASS = "kh-tonal shrink-0";

export function FolderField({
  label,
  value,
  placeholder,
  onCommit,
  commitOnUnmount = false,
  disabled = false,
}: {
  label: string;
  /** The stored folder ("" = the default one). */
  value: string;
  placeholder: string;
  /** Receives the trimmed text; called only when it differs from `value`. */
  onCommit: (folder: string) => void;
  commitOnUnmount?: boolean;
  disabled?: boolean;
}) {
  const [draft, setDraft] = useState(value);
  const [pickError, setPickError] = useState<string | null>(null);
  const latest = useRef({ draft, value, onCommit, commitOnUnmount });
  latest.current = { draft, value, onCommit, commitOnUnmount };
  // The text last handed over, so a blur right after Enter sends nothing
  // while the owner is still taking it.
  const sent = useRef<string | null>(null);

  useEffect(() => {
    sent.current = null;
    setDraft(value);
  }, [value]);

  useEffect(
    () => () => {
      const { draft: text, value: stored, onCommit: commit, commitOnUnmount: onUnmount } = latest.current;
      if (onUnmount && text.trim() !== stored && text.trim() !== sent.current) commit(text.trim());
    },
    [],
  );

  const commit = (text: string) => {
    const trimmed = text.trim();
    setDraft(trimmed);
    if (trimmed === latest.current.value || trimmed === sent.current) return;
    sent.current = trimmed;
    latest.current.onCommit(trimmed);
  };

  const browse = async () => {
    setPickError(null);
    try {
      const picked = await backendCall("pick_folder", { defaultPath: draft.trim() || null });
      if (typeof picked === "string" && picked) commit(picked);
    } catch (error) {
      setPickError(`${PICK_FOLDER_FAILED_TEXT} (${errorMessage(error)})`);
    }
  };

  return (
    <div className="space-y-1">
      <div className="flex items-center gap-2">
        <input
          type="text"
          className={INPUT_CLASS}
          aria-label={label}
          value={draft}
          placeholder={placeholder}
          disabled={disabled}
          spellCheck={false}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={() => commit(draft)}
          onKeyDown={(event) => {
            if (event.key === "Enter") commit(draft);
          }}
        />
        <button type="button" className={BUTTON_CLASS} disabled={disabled} onClick={() => void browse()}>
          Browse…
        </button>
        {value && (
          <button type="button" className={BUTTON_CLASS} disabled={disabled} onClick={() => commit("")}>
            Reset
          </button>
        )}
      </div>
      {pickError && (
        <p role="alert" className="text-xs text-red-400">
          {pickError}
        </p>
      )}
    </div>
  );
}
