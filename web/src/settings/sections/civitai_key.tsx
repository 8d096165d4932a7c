// The "CivitAI API key" section: the key CivitAI downloads send, kept by the
// workflow store in the system keychain (or, failing that, for this run).
import { useEffect, useState } from "react";
import { openExternal } from "../../bridge/backend";
import { useWorkflowStore } from "../../create/workflow_store";
import { KEY_IN_MEMORY_NOTICE } from "../../providers/hooks";
import { CIVITAI_KEY_IS_PATH_TEXT, looksLikePath } from "./civitai_key_check";
import { BUTTON_CLASS, INPUT_CLASS } from "./storage/FolderField";

export const CIVITAI_ACCOUNT_PAGE = "https://civitai.com/user/account";

export function CivitaiKeySection() {
  const stored = useWorkflowStore((state) => state.civitaiApiKey);
  const inMemory = useWorkflowStore((state) => state.civitaiKeyInMemory);
  const [draft, setDraft] = useState(stored);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => setDraft(stored), [stored]);

  const store = async (key: string) => {
    setBusy(true);
    try {
      await useWorkflowStore.getState().setCivitaiApiKey(key);
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    const key = draft.trim();
    setSaved(false);
    if (looksLikePath(key)) {
      setError(CIVITAI_KEY_IS_PATH_TEXT);
      return;
    }
    setError(null);
    await store(key);
    setDraft(key);
    setSaved(true);
  };

  const remove = async () => {
    setError(null);
    setSaved(false);
    setDraft("");
    await store("");
  };

  return (
    <div className="space-y-2">
      <div className="flex items-center gap-2">
        <input
          type="password"
          className={INPUT_CLASS}
          aria-label="CivitAI API key"
          autoComplete="off"
          spellCheck={false}
          placeholder="e.g. a1b2c3d4e5f60718293a4b5c6d7e8f90"
          value={draft}
          onChange={(event) => {
            setDraft(event.target.value);
            setSaved(false);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") void save();
          }}
        />
        <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void save()}>
          Save
        </button>
        {stored && (
          <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void remove()}>
            Remove
          </button>
        )}
      </div>
      {saved && <p className="text-xs text-emerald-400">Saved</p>}
      {error && (
        <p role="alert" className="text-xs text-red-400">
          {error}
        </p>
      )}
      {stored && inMemory && <p className="text-xs text-amber-400">{KEY_IN_MEMORY_NOTICE}</p>}
      <button type="button" className="text-xs underline" onClick={() => void openExternal(CIVITAI_ACCOUNT_PAGE)}>
        Get a CivitAI API key
      </button>
    </div>
  );
}
