// The "Hugging Face token" section: kept in the system keychain under
// "huggingface-token" and handed to the image engines for their downloads.
import { useEffect, useState } from "react";
import { openExternal, secretDelete, secretGet, secretSet } from "../../bridge/backend";
import { errorMessage } from "../../errors/provider_errors";
import { applyHfToken, HF_TOKEN_ACCOUNT } from "../../app/services/startup_step";
import { isKeychainUnavailable } from "../../providers/parked_keys";
import { BUTTON_CLASS, INPUT_CLASS } from "./storage/FolderField";

export const HF_TOKEN_PAGE = "https://huggingface.co/settings/tokens";
export const NO_KEYCHAIN_TEXT =
  "No system keychain is available here (the Secret Service is not running), so a token lasts only until Velto AI closes. Models that need no token download as usual.";
export const SAVED_FOR_THIS_RUN_TEXT = "Saved until Velto AI closes: without a system keychain the token cannot be kept.";

export function HfTokenSection() {
  const [draft, setDraft] = useState("");
  const [stored, setStored] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [noKeychain, setNoKeychain] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let alive = true;
    secretGet(HF_TOKEN_ACCOUNT)
      .then((token) => {
        if (!alive || typeof token !== "string") return;
        setStored(token);
        setDraft(token);
      })
      .catch((failure) => {
        if (!alive) return;
        if (isKeychainUnavailable(failure)) setNoKeychain(true);
        else setError(errorMessage(failure));
      });
    return () => {
      alive = false;
    };
  }, []);

  // Writes the token (empty removes it) and hands it to the engines.
  const apply = async (text: string, doneText: string) => {
    const token = text.trim();
    setBusy(true);
    setError(null);
    setDone(null);
    try {
      // Without a keychain the token still goes to the engines, for this run.
      let kept = true;
      try {
        if (token) await secretSet(HF_TOKEN_ACCOUNT, token);
        else await secretDelete(HF_TOKEN_ACCOUNT);
      } catch (failure) {
        if (!isKeychainUnavailable(failure)) throw failure;
        kept = false;
        setNoKeychain(true);
      }
      setStored(token);
      setDraft(token);
      await applyHfToken(token);
      setDone(kept || !token ? doneText : SAVED_FOR_THIS_RUN_TEXT);
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="space-y-2">
      <p className="text-xs opacity-70">Optional. Some models on Hugging Face can only be downloaded with a token.</p>
      <div className="flex items-center gap-2">
        <input
          type="password"
          className={INPUT_CLASS}
          aria-label="Hugging Face token"
          autoComplete="off"
          spellCheck={false}
          placeholder="hf_…"
          value={draft}
          onChange={(event) => {
            setDraft(event.target.value);
            setDone(null);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") void apply(draft, "Saved");
          }}
        />
        <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void apply(draft, "Saved")}>
          Save
        </button>
        {stored && (
          <button type="button" className={BUTTON_CLASS} disabled={busy} onClick={() => void apply("", "Removed")}>
            Remove
          </button>
        )}
      </div>
      {done && <p className="text-xs text-emerald-400">{done}</p>}
      {noKeychain && !done && (
        <p role="status" className="text-xs opacity-80">
          {NO_KEYCHAIN_TEXT}
        </p>
      )}
      {error && (
        <p role="alert" className="text-xs text-red-400">
          {error}
        </p>
      )}
      <button type="button" className="text-xs underline" onClick={() => void openExternal(HF_TOKEN_PAGE)}>
        Get a Hugging Face token
      </button>
    </div>
  );
}
