// The stage's one-click setup cards: what is missing, a button that starts
// the setup, its status while it runs (also after leaving and coming back),
// a Cancel, and the error of a failed run until it is dismissed.
import { isMlxImageHost } from "../../mac/mlx_image";
import { ModelManagerLink } from "../../model_manager/ModelManagerLink";
import { StatusLine } from "../../ui/StatusLine";
import { useCreateStore } from "../create_store";
import { useCreateExp } from "./context";
import { useCardFacts } from "./card_facts";
import { abortSetup, bundleKey, capabilityKey, dismissSetup, startSetup, useSetupEntry } from "./setup_registry";
import {
  CANCEL_BUTTON,
  CAPABILITY_RUNNING,
  COMFY_BUNDLE_RUNNING_BODY,
  COMFY_CANCEL_TITLE,
  INSTALL_BUTTON,
  capabilityCardText,
  comfyBundleCardText,
  macBundleCardText,
  macCancelTitle,
  macRunningBody,
  type CardText,
} from "./setup_texts";
import type { BundleKind, SetupCapability, SetupEntry, SetupStatusListener } from "./types";

interface CardProps {
  setupKey: string;
  text: CardText;
  runningText: CardText;
  cancelTitle?: string;
  run: (onStatus: SetupStatusListener, signal: AbortSignal) => Promise<void>;
  testId: string;
}

function SetupCard({ setupKey, text, runningText, cancelTitle, run, testId }: CardProps) {
  const entry: SetupEntry | null = useSetupEntry(setupKey);
  const running = entry?.running === true;
  const shown = running ? runningText : text;
  return (
    <section className="mx-auto flex max-w-lg flex-col gap-3 rounded-xl border border-white/10 bg-white/5 p-5 text-sm" data-testid={testId}>
      <h3 className="text-base font-semibold text-gray-100">{shown.title}</h3>
      <p className="text-gray-300">
        {shown.body} <ModelManagerLink text={shown.body} />
      </p>
      {running && <StatusLine message={entry.status} />}
      {entry?.error && <StatusLine tone="fehler" message={entry.error} onDismiss={() => dismissSetup(setupKey)} />}
      <div className="flex gap-2">
        {running ? (
          <button type="button" className="kh-control" title={cancelTitle} onClick={() => abortSetup(setupKey)}>
            {CANCEL_BUTTON}
          </button>
        ) : (
          <button type="button" className="kh-control kh-control--outline" onClick={() => void startSetup(setupKey, run)}>
            {INSTALL_BUTTON}
          </button>
        )}
      </div>
    </section>
  );
}

export function CapabilitySetupCard({ capability }: { capability: SetupCapability }) {
  const exp = useCreateExp();
  return (
    <SetupCard
      setupKey={capabilityKey(capability)}
      text={capabilityCardText(capability)}
      runningText={CAPABILITY_RUNNING}
      run={(onStatus, signal) => exp.installCapability(capability, onStatus, signal)}
      testId={`setup-card-${capability}`}
    />
  );
}

export function BundleSetupCard({ kind }: { kind: BundleKind }) {
  const exp = useCreateExp();
  const intent = useCreateStore((s) => String(s.intent));
  const mac = isMlxImageHost() && (kind === "image" || kind === "video" || kind === "motion");
  const facts = useCardFacts(kind, mac);
  const macKind = kind as "image" | "video" | "motion";
  const text = mac
    ? macBundleCardText(macKind, { size: facts.macImageSize, videoPlanText: facts.macVideoPlanText })
    : comfyBundleCardText(kind, { intent, cardGb: facts.cardGb });
  return (
    <SetupCard
      setupKey={bundleKey(kind)}
      text={text}
      runningText={{ title: text.title, body: mac ? macRunningBody(macKind) : COMFY_BUNDLE_RUNNING_BODY }}
      cancelTitle={mac ? macCancelTitle(macKind) : COMFY_CANCEL_TITLE}
      run={(onStatus, signal) => exp.installModelBundle(kind, onStatus, signal)}
      testId={`setup-card-${kind}`}
    />
  );
}
