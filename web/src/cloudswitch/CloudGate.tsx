// The cloud gate: the hosted models by category, sign-in and the account's
// state. Once access is granted while it is open, the app goes to cloud mode
// and a recent pick is applied.
import { useEffect, useState } from "react";
import { checkCloudAccount, refreshAccountFacts } from "../cloud/account_check";
import { SIGN_IN_PROVIDERS } from "../cloud/AccountPanel";
import { useBrowserSignIn } from "../cloud/use_browser_sign_in";
import { hasCloudAccess, useCloudAccountStore } from "../stores/cloud_account_store";
import { useUiStore } from "../stores/ui_store";
import { Modal } from "../ui/Modal";
import { BUILT_IN_GATE_CATALOG, fetchGateCatalog, type GateModel, type GateCreateModel } from "./gate_catalog";
import { enterCloudFromGate, stayOnLocal } from "./gate_actions";
import { useGateStore, type GatePick } from "./gate_store";
import { sendSwitchEvent } from "./usage_ping";

export const GATE_TEXTS = {
  title: "Velto AI Cloud",
  intro: "Run chat, code and image or video models on Velto AI's hosted GPUs. Pick what you want to try, then sign in.",
  checking: "Checking your Velto AI account…",
  signedOut: "Sign in to your Velto AI account to switch to Cloud.",
  waiting: "Finish signing in in your browser…",
  notEnabled: "Cloud is not switched on for this account yet. It can take a minute after you sign up.",
  checkAgain: "Check again",
  stayLocal: "Stay on Local",
  picked: "Picked",
} as const;

const CATEGORY_TITLES = { chat: "Chat", code: "Code", create: "Create" } as const;

function ModelChoices({
  title,
  models,
  pick,
  onPick,
}: {
  title: string;
  models: readonly (GateModel | GateCreateModel)[];
  pick: GatePick | null;
  onPick: (model: GateModel | GateCreateModel) => void;
}) {
  if (models.length === 0) return null;
  return (
    <section className="mb-3">
      <h3 className="mb-1 text-xs font-semibold uppercase tracking-wide text-neutral-400">{title}</h3>
      <div className="flex flex-wrap gap-1.5">
        {models.map((model) => {
          const chosen = pick?.model === model.id;
          return (
            <button
              key={model.id}
              type="button"
              data-kh-gate-model={model.id}
              aria-pressed={chosen}
              className={`kh-control rounded-md px-2 py-1 text-xs ${chosen ? "ring-1 ring-sky-400" : ""}`}
              onClick={() => onPick(model)}
            >
              {model.label}
            </button>
          );
        })}
      </div>
    </section>
  );
}

function AccountState() {
  const status = useCloudAccountStore((state) => state.status);
  const [checking, setChecking] = useState(false);
  const { waiting, error, signIn, cancel } = useBrowserSignIn(async () => {
    await checkCloudAccount();
    await refreshAccountFacts();
  });
  const checkAgain = async () => {
    setChecking(true);
    try {
      if (useCloudAccountStore.getState().status !== "signed-in") await checkCloudAccount();
      await refreshAccountFacts();
    } finally {
      setChecking(false);
    }
  };

  let body;
  if (status === "probing" || checking) body = <p data-kh-gate-state="checking">{GATE_TEXTS.checking}</p>;
  else if (status === "signed-out")
    body = (
      <div data-kh-gate-state="signed-out" className="space-y-2">
        <p>{waiting ? GATE_TEXTS.waiting : GATE_TEXTS.signedOut}</p>
        {waiting ? (
          <button type="button" className="kh-control" onClick={cancel}>
            Cancel
          </button>
        ) : (
          <div className="flex flex-wrap gap-2">
            {SIGN_IN_PROVIDERS.map((provider) => (
              <button key={provider.id} type="button" className="kh-control" onClick={() => void signIn(provider.id)}>
                Sign in with {provider.label}
              </button>
            ))}
          </div>
        )}
      </div>
    );
  else body = <p data-kh-gate-state="not-enabled">{GATE_TEXTS.notEnabled}</p>;

  return (
    <div className="mb-4 space-y-2 text-sm">
      {body}
      {status !== "probing" && !checking && !waiting && (
        <button type="button" className="kh-control text-xs" onClick={() => void checkAgain()}>
          {GATE_TEXTS.checkAgain}
        </button>
      )}
      {error && <p className="text-xs text-red-400">{error}</p>}
    </div>
  );
}

export function CloudGate() {
  const open = useUiStore((state) => state.cloudGateOpen);
  const access = useCloudAccountStore(hasCloudAccess);
  const catalog = useGateStore((state) => state.catalog) ?? BUILT_IN_GATE_CATALOG;
  const pick = useGateStore((state) => state.pick);

  useEffect(() => {
    if (!open) return;
    const controller = new AbortController();
    void fetchGateCatalog(controller.signal).then((fetched) => {
      if (!controller.signal.aborted) useGateStore.getState().setCatalog(fetched);
    });
    if (useCloudAccountStore.getState().status === "probing") void checkCloudAccount();
    return () => controller.abort();
  }, [open]);

  useEffect(() => {
    if (open && access) enterCloudFromGate();
  }, [open, access]);

  const choose = (model: GateModel | GateCreateModel, category: "chat" | "create") => {
    const at = Date.now();
    useGateStore
      .getState()
      .setPick(category === "chat" ? { category, model: model.id, at } : { category, model: model.id, kind: (model as GateCreateModel).kind, at });
    sendSwitchEvent("cloud_gate_model_click");
  };

  return (
    <Modal open={open} onClose={() => useUiStore.getState().setCloudGateOpen(false)} title={GATE_TEXTS.title} maxWidth="max-w-xl">
      <div data-kh-cloud-gate>
        <p className="mb-4 text-sm opacity-80">{GATE_TEXTS.intro}</p>
        <ModelChoices title={CATEGORY_TITLES.chat} models={catalog.chat} pick={pick} onPick={(model) => choose(model, "chat")} />
        <ModelChoices title={CATEGORY_TITLES.code} models={catalog.code} pick={pick} onPick={(model) => choose(model, "chat")} />
        <ModelChoices title={CATEGORY_TITLES.create} models={catalog.create} pick={pick} onPick={(model) => choose(model, "create")} />
        <AccountState />
        <div className="flex justify-end">
          <button type="button" className="kh-control" onClick={stayOnLocal}>
            {GATE_TEXTS.stayLocal}
          </button>
        </div>
      </div>
    </Modal>
  );
}
