// The notices between the mode bar and the stage, in their order: the error
// banner, the CPU banner, the cloud offer line, the ComfyUI status line, the
// CORS notice and the cloud-hidden notice.
import { Check, Copy, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { backendCall } from "../../bridge/backend";
import { getComfyHost, getComfyPort } from "../../comfy/address";
import { getComfyVersion } from "../../comfy/catalogue";
import { ModelManagerLink } from "../../model_manager/ModelManagerLink";
import { useSettingsStore } from "../../stores/settings_store";
import { thrownText } from "../../comfy/thrown_text";
import { useCreateStore } from "../create_store";
import { cloudCreditHint, cloudFitReason, cloudFitText, cloudTeasersOn } from "../presentation/cloud_teaser";
import { useCloudTaskCredits } from "../presentation/cloud_task_credits";
import { comfySignature, corsNoticeVisible, useComfyNoticeStore } from "./comfy_notice";
import { comfyStatusText, STATUS_LINE_POLL_MS } from "./comfy_status_rules";
import { localModelFit } from "./model_tiers";
import { useCardGb } from "./ModelPicker";

const COPIED_MS = 2000;

function Bar({ tone, children, label }: { tone: "error" | "warn" | "info"; children: React.ReactNode; label: string }) {
  const colours = {
    error: "border-red-500/40 bg-red-500/10",
    warn: "border-amber-500/40 bg-amber-500/10",
    info: "border-sky-500/30 bg-sky-500/10",
  }[tone];
  return (
    <div role={tone === "error" ? "alert" : "status"} aria-label={label} className={`mx-4 mt-2 flex items-start gap-2 rounded-lg border px-3 py-2 text-sm ${colours}`}>
      {children}
    </div>
  );
}

export function ErrorBanner({ text, onDismiss }: { text: string; onDismiss?: () => void }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = () =>
    navigator.clipboard.writeText(text).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  return (
    <Bar tone="error" label="Create error">
      <p className="min-w-0 flex-1 whitespace-pre-wrap break-words" data-create-error>
        {text}
      </p>
      <ModelManagerLink text={text} />
      <button type="button" className="kh-control shrink-0" title="Copy the whole message" onClick={() => void copy()}>
        {copied ? <Check size={12} /> : <Copy size={12} />}
        {copied ? "Copied" : "Copy"}
      </button>
      {onDismiss && (
        <button type="button" className="shrink-0 opacity-70 hover:opacity-100" aria-label="Dismiss" onClick={onDismiss}>
          <X size={14} />
        </button>
      )}
    </Bar>
  );
}

export function CpuBanner({ text }: { text: string }) {
  return (
    <Bar tone="warn" label="ComfyUI on the processor">
      <p>{text}</p>
    </Bar>
  );
}

/** What a Mac knows about the local run: its memory is short, or the run takes long. */
export interface MacRunFacts {
  memoryShort: boolean;
  longRun: boolean;
}

/**
 * On the local lane: the suggestion to run this mode on the cloud when the
 * model does not fit the card (on a Mac: the memory is short or the run is
 * long), with the price of a cloud run when the catalogue gives one.
 */
export function CloudOfferLine({ model, mac }: { model: string; mac?: MacRunFacts | null }) {
  const intent = useCreateStore((s) => s.intent);
  const card = useCardGb();
  const credits = useCloudTaskCredits(intent);
  const [dismissed, setDismissed] = useState(false);
  const fit = model ? localModelFit(model, card) : "unknown";
  const reason = cloudFitReason({ intent, fit, macHost: !!mac, macMemoryShort: mac?.memoryShort, macLongRun: mac?.longRun });
  if (dismissed || !reason) return null;
  const hint = cloudCreditHint(credits);
  return (
    <Bar tone="info" label="Velto Cloud offer">
      <p className="flex-1">{hint ? `${cloudFitText(reason, intent)} ${hint}` : cloudFitText(reason, intent)}</p>
      <button type="button" className="kh-control shrink-0" onClick={() => useCreateStore.getState().setBackend("cloud")}>
        Try Velto Cloud
      </button>
      <button type="button" className="shrink-0 opacity-70 hover:opacity-100" aria-label="Dismiss" onClick={() => setDismissed(true)}>
        <X size={14} />
      </button>
    </Bar>
  );
}

/** `comfyui_status` read at once and every 30 s while `active`; null until the first answer. */
export function useComfyStatus(active: boolean): unknown {
  const [answer, setAnswer] = useState<unknown>(null);
  useEffect(() => {
    if (!active) return;
    let live = true;
    const read = () =>
      backendCall("comfyui_status").then(
        (next) => live && setAnswer(next ?? {}),
        () => {},
      );
    void read();
    const timer = setInterval(() => void read(), STATUS_LINE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [active]);
  return answer;
}

/** The status line for an answer; nothing while ComfyUI runs or before the first answer. */
export function ComfyStatusLine({ answer }: { answer: unknown }) {
  const text = answer === null ? "" : comfyStatusText(answer);
  if (!text) return null;
  return (
    <p role="status" data-comfy-status className="mx-4 mt-2 text-xs opacity-70">
      {text}
    </p>
  );
}

/** The running ComfyUI's signature: read now, whenever `key` changes, and every 30 s. */
function useComfySignature(key: unknown): string | null {
  const [signature, setSignature] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const read = async () => {
      const version = await getComfyVersion();
      if (live) setSignature(comfySignature(getComfyHost(), getComfyPort(), version));
    };
    void read();
    const timer = setInterval(() => void read(), STATUS_LINE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [key]);
  return signature;
}

export const CORS_NOTICE_TEXT = "Your ComfyUI blocks direct loads (v0.19+), so previews use a slower fallback.";
export const CORS_FIXING_TEXT = "Restarting ComfyUI with the fix… this takes a moment.";

export function CorsNotice() {
  const blocked = useCreateStore((s) => s.comfyCorsBlocked);
  const rendering = useCreateStore((s) => s.isGenerating);
  const dismissedFor = useComfyNoticeStore((s) => s.corsNoticeDismissedFor);
  const signature = useComfySignature(blocked);
  const [status, setStatus] = useState<string | null>(null);
  const [fixing, setFixing] = useState(false);

  useEffect(() => {
    if (signature) useComfyNoticeStore.getState().adopt(signature);
  }, [signature]);

  if (!blocked || !corsNoticeVisible(dismissedFor, signature)) return null;

  const fix = async () => {
    setFixing(true);
    setStatus(CORS_FIXING_TEXT);
    try {
      await backendCall("fix_comfyui_cors");
      setStatus(null);
      useCreateStore.getState().setComfyCorsBlocked(false);
    } catch (error) {
      setStatus(thrownText(error));
    } finally {
      setFixing(false);
    }
  };

  return (
    <Bar tone="warn" label="ComfyUI previews">
      <p className="flex-1" data-cors-notice>
        {status ?? CORS_NOTICE_TEXT}
      </p>
      <button
        type="button"
        className="kh-control shrink-0"
        disabled={rendering || fixing}
        title={rendering ? "Waiting for the current generation to finish" : "Velto AI restarts ComfyUI with the CORS flag for you"}
        onClick={() => void fix()}
      >
        Let me do it for you!
      </button>
      <button
        type="button"
        className="shrink-0 opacity-70 hover:opacity-100"
        aria-label="Dismiss"
        onClick={() => useComfyNoticeStore.getState().dismiss(signature)}
      >
        <X size={14} />
      </button>
    </Bar>
  );
}

export const CLOUD_HIDDEN_TEXT = "Cloud features are hidden. Turn them back on in Settings, General.";
export const CLOUD_HIDDEN_MS = 12_000;

/** Shown for 12 s after the user hides cloud features; gone at once when they come back. */
export function CloudHiddenNotice() {
  const teasers = useSettingsStore((s) => cloudTeasersOn(s.settings));
  const before = useRef(teasers);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const was = before.current;
    before.current = teasers;
    if (teasers) {
      setShown(false);
      return;
    }
    if (!was) return;
    setShown(true);
    const timer = setTimeout(() => setShown(false), CLOUD_HIDDEN_MS);
    return () => clearTimeout(timer);
  }, [teasers]);
  if (!shown) return null;
  return (
    <Bar tone="info" label="Cloud features hidden">
      <p>{CLOUD_HIDDEN_TEXT}</p>
    </Bar>
  );
}
