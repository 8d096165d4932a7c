// The "Content policy" section: what the cloud may generate for this account,
// read from and saved to the cloud, with an age confirmation before "Off".
import { useEffect, useRef, useState } from "react";
import { contentPolicyCache } from "../../cloud/content_policy_cache";
import { errorMessage } from "../../cloud/errors";
import { getContentPolicy, setContentPolicy, type ContentPolicy, type ContentPolicyRecord } from "../../cloud/jobs";
import { useCloudAccountStore } from "../../stores/cloud_account_store";

export const SAVE_FAILED_TEXT = "Could not save the setting.";

const CHOICES: readonly { value: ContentPolicy; label: string; hint: (ageRequired: boolean) => string }[] = [
  { value: "strict", label: "Strict", hint: () => "The strictest setting we have. Choose this if others use your screen." },
  { value: "soft", label: "Standard", hint: () => "The default for every account." },
  {
    value: "off",
    label: "Off",
    hint: (ageRequired) => (ageRequired ? "Only the legal limits below apply. Requires an age confirmation." : "Only the legal limits below apply."),
  },
];

// Until the cloud answers: the default policy, and a confirmation assumed necessary.
const UNREAD: ContentPolicyRecord = { policy: "soft", ageConfirmedAt: null, ageConfirmationRequired: true };

/** The save failure's own message; the client's bare "request failed (status)" says nothing, so it gets ours. */
export function saveFailureText(failure: unknown): string {
  const text = errorMessage(failure).trim();
  return !text || /^request failed \(\d+\)$/.test(text) ? SAVE_FAILED_TEXT : text;
}

export function ageConfirmedLine(record: ContentPolicyRecord): string | null {
  if (record.policy !== "off" || !record.ageConfirmationRequired || !record.ageConfirmedAt) return null;
  const date = new Date(record.ageConfirmedAt);
  if (Number.isNaN(date.getTime())) return null;
  return `Age confirmed on ${date.toLocaleDateString()}. Switching to another option clears that confirmation.`;
}

function SignedInPolicy() {
  const [record, setRecord] = useState<ContentPolicyRecord>(UNREAD);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState("");
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    getContentPolicy().then(
      (answer) => live.current && setRecord(answer),
      () => {},
    );
    return () => {
      live.current = false;
    };
  }, []);

  const save = async (policy: ContentPolicy, ageConfirmed: boolean) => {
    setConfirming(false);
    setError("");
    setSaving(true);
    try {
      const saved = await setContentPolicy(policy, ageConfirmed);
      contentPolicyCache.set(saved.policy);
      if (!live.current) return;
      setRecord(saved);
      // The save does not answer the confirmation date; the account does.
      const reread = await getContentPolicy().catch(() => null);
      if (live.current) setRecord((shown) => ({ ...shown, ageConfirmedAt: reread?.ageConfirmedAt ?? null }));
    } catch (failure) {
      if (live.current) setError(saveFailureText(failure));
    } finally {
      if (live.current) setSaving(false);
    }
  };

  const choose = (policy: ContentPolicy) => {
    if (policy === "off" && record.ageConfirmationRequired) {
      setConfirming(true);
      return;
    }
    void save(policy, false);
  };

  const confirmed = ageConfirmedLine(record);
  return (
    <>
      <p className="opacity-80">Applies to images and video generated in the cloud. Text is unaffected. Nothing on your own machine is affected.</p>
      <div role="radiogroup" aria-label="Content policy" className="space-y-2">
        {CHOICES.map((choice) => (
          <label key={choice.value} className="flex items-start gap-2">
            <input
              type="radio"
              name="kh-content-policy"
              value={choice.value}
              checked={record.policy === choice.value}
              disabled={saving}
              onChange={() => choose(choice.value)}
              className="mt-1"
            />
            <span>
              <span className="font-medium">{choice.label}</span>
              <span className="block text-xs opacity-70">{choice.hint(record.ageConfirmationRequired)}</span>
            </span>
          </label>
        ))}
      </div>
      {confirming && (
        <div role="alertdialog" aria-label="Age confirmation" data-kh-age-confirmation className="space-y-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-3">
          <p>Confirm that you are 18 or older and that you are turning this off for yourself.</p>
          <div className="flex gap-2">
            <button type="button" className="kh-control" onClick={() => void save("off", true)}>
              I am 18 or older
            </button>
            <button type="button" className="kh-control" onClick={() => setConfirming(false)}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {confirmed && <p className="text-xs opacity-80">{confirmed}</p>}
      {error && <p className="text-xs text-red-400">{error}</p>}
      <p className="text-xs opacity-70">
        Material involving minors, and photographs of real people uploaded without their consent, are refused on every request whatever this is set to.
      </p>
    </>
  );
}

export function ContentPolicySection() {
  const signedIn = useCloudAccountStore((state) => state.status === "signed-in" && !!state.user);
  if (!signedIn) return <p className="opacity-80">Sign in to your Velto Cloud account to change this setting.</p>;
  return <SignedInPolicy />;
}
