// The cloud account panel at the top of Settings: the account check while it
// runs, sign-in through the system browser when signed out, and the account
// with its plan, quota and sign-out when signed in.
import { useEffect, useState } from "react";
import { openExternal } from "../bridge/backend";
import { SITE_BASE_URL } from "../site/site_config";
import { useCloudAccountStore } from "../stores/cloud_account_store";
import { checkCloudAccount, quotaLine, refreshAccountFacts } from "./account_check";
import { errorMessage } from "./errors";
import { refreshCatalog } from "./catalogue/store";
import { signOutOfCloud } from "./session";
import { useBrowserSignIn } from "./use_browser_sign_in";

export const SIGN_IN_PROVIDERS: readonly { id: string; label: string }[] = [
  { id: "google", label: "Google" },
  { id: "github", label: "GitHub" },
];

/** The maker's account page, where an account is also created. */
export function accountPageUrl(): string {
  return `${SITE_BASE_URL}/account`;
}

function SignedOut() {
  // What the account may order in the cloud; a failure keeps the stored list.
  const { waiting, error, signIn, cancel } = useBrowserSignIn(() => void refreshCatalog());

  return (
    <div className="space-y-2" data-kh-account="signed-out">
      <p className="opacity-80">Sign in to use cloud models and cloud image and video generation alongside your local ones.</p>
      {waiting ? (
        <div className="flex items-center gap-3">
          <span className="opacity-80">Finish signing in in your browser…</span>
          <button type="button" className="kh-control" onClick={cancel}>
            Cancel
          </button>
        </div>
      ) : (
        <div className="flex flex-wrap gap-2">
          {SIGN_IN_PROVIDERS.map((provider) => (
            <button key={provider.id} type="button" className="kh-control" onClick={() => void signIn(provider.id)}>
              Sign in with {provider.label}
            </button>
          ))}
        </div>
      )}
      <p className="text-xs opacity-70">
        No account yet?{" "}
        <button type="button" className="underline" onClick={() => void openExternal(accountPageUrl())}>
          Create an account
        </button>
      </p>
      {error && <p className="text-xs text-red-400">{error}</p>}
    </div>
  );
}

function SignedIn({ email, userId }: { email: string; userId: string }) {
  const quota = useCloudAccountStore((state) => state.quota);
  const [plan, setPlan] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [leaving, setLeaving] = useState(false);
  useEffect(() => {
    let live = true;
    void refreshAccountFacts().then((facts) => {
      if (live && facts) setPlan(facts.plan);
    });
    return () => {
      live = false;
    };
  }, [userId]);
  const line = quotaLine(quota);

  const signOut = async () => {
    setError("");
    setLeaving(true);
    try {
      await signOutOfCloud();
    } catch (failure) {
      setError(errorMessage(failure));
    } finally {
      setLeaving(false);
    }
  };

  return (
    <div className="space-y-1" data-kh-account="signed-in">
      <p>
        Signed in as <span className="font-medium">{email || "your account"}</span>
      </p>
      {plan && <p className="text-xs opacity-80">Plan: {plan}</p>}
      {line && <p className="text-xs opacity-80">{line}</p>}
      <button type="button" className="kh-control" disabled={leaving} onClick={() => void signOut()}>
        Sign out
      </button>
      {error && <p className="text-xs text-red-400">{error}</p>}
    </div>
  );
}

export function AccountPanel() {
  const status = useCloudAccountStore((state) => state.status);
  const user = useCloudAccountStore((state) => state.user);
  useEffect(() => {
    if (useCloudAccountStore.getState().status === "probing") void checkCloudAccount();
  }, []);
  if (status === "probing") return <p className="opacity-70">Checking account…</p>;
  if (status === "signed-in" && user) return <SignedIn email={user.email} userId={user.id} />;
  return <SignedOut />;
}
