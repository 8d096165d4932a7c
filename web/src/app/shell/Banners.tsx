// The banners under the header: the restore failure, storage quota, stale
// models, the connection notice and the shell's own notice.
import { X } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { dismissModelNotice, useModelNotices } from "../../models";
import { ModelManagerLink } from "../../model_manager/ModelManagerLink";
import { useConnectionNoticeStore } from "../../runs/run_store";
import { QUOTA_EXCEEDED_EVENT } from "../events";
import { HIDDEN_STOPPED_TEXT, OFFLINE_TEXT, STALE_DISMISS_TEXT, STORAGE_QUOTA_TEXT, staleBannerText } from "../logic/banners";
import { useRestoreGateStore } from "../restore";
import { refreshAllStale, useStaleRefreshStore } from "../services/stale_models";
import { useModelHealthStore } from "../../models/model_health_store";
import { useShellNoticeStore } from "../stores/shell_notice_store";
import { Slot } from "./slots";

export const QUOTA_BANNER_DELAY_MS = 300;

function Banner({ id, tone, children, onDismiss, dismissLabel = "Dismiss" }: { id: string; tone: "warn" | "info" | "error"; children: ReactNode; onDismiss?: () => void; dismissLabel?: string }) {
  const colours = {
    warn: "border-amber-500/30 bg-amber-500/10 text-amber-200",
    info: "border-sky-500/30 bg-sky-500/10 text-sky-200",
    error: "border-red-500/30 bg-red-500/10 text-red-200",
  }[tone];
  return (
    <div role="status" data-kh-banner={id} className={`flex items-center gap-3 border-b px-4 py-2 text-sm ${colours}`}>
      <div className="flex flex-1 flex-wrap items-center gap-3">{children}</div>
      {onDismiss && (
        <button type="button" aria-label={dismissLabel} title={dismissLabel} className="opacity-70 hover:opacity-100" onClick={onDismiss}>
          <X size={14} />
        </button>
      )}
    </div>
  );
}

function RestoreErrorBanner() {
  const error = useRestoreGateStore((state) => state.error);
  const dismiss = useRestoreGateStore((state) => state.dismissError);
  if (!error) return null;
  return (
    <Banner id="restore" tone="error">
      <span>{error}</span>
      <button type="button" className="underline" onClick={dismiss}>
        Dismiss
      </button>
    </Banner>
  );
}

function QuotaBanner() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onQuota = () => {
      clearTimeout(timer);
      timer = setTimeout(() => setShown(true), QUOTA_BANNER_DELAY_MS);
    };
    window.addEventListener(QUOTA_EXCEEDED_EVENT, onQuota);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(QUOTA_EXCEEDED_EVENT, onQuota);
    };
  }, []);
  if (!shown) return null;
  return (
    <Banner id="storage-quota" tone="warn" onDismiss={() => setShown(false)}>
      {STORAGE_QUOTA_TEXT}
    </Banner>
  );
}

function StaleBanner() {
  const stale = useModelHealthStore((state) => state.staleModels);
  const dismissed = useModelHealthStore((state) => state.dismissed);
  const dismiss = useModelHealthStore((state) => state.dismiss);
  const pulling = useStaleRefreshStore((state) => state.pulling);
  const queued = useStaleRefreshStore((state) => state.queued);
  if (stale.length === 0 || dismissed) return null;
  const pullingStale = stale.filter((name) => pulling[name]).length;
  const allPulling = stale.every((name) => pulling[name]);
  const label = allPulling ? "Queued" : pullingStale > 0 || queued.length > 0 ? "Refreshing…" : "Refresh all";
  return (
    <Banner id="stale-models" tone="warn" onDismiss={dismiss} dismissLabel={STALE_DISMISS_TEXT}>
      <span>{staleBannerText(stale, pullingStale)}</span>
      <button type="button" className="rounded-md border border-current/30 px-2 py-0.5 text-xs" disabled={allPulling || queued.length > 0} onClick={() => void refreshAllStale()}>
        {label}
      </button>
    </Banner>
  );
}

function ConnectionBanner() {
  const notice = useConnectionNoticeStore((state) => state.notice);
  const dismiss = useConnectionNoticeStore((state) => state.dismiss);
  if (!notice) return null;
  return (
    <Banner id="connection" tone="info" onDismiss={dismiss}>
      {notice.kind === "offline" ? OFFLINE_TEXT : HIDDEN_STOPPED_TEXT}
    </Banner>
  );
}

function ModelNoticeBanners() {
  const notices = useModelNotices((state) => state.notices);
  return (
    <>
      {notices.map((notice) => (
        <Banner key={notice.key} id={`model-${notice.key}`} tone={notice.kind === "error" ? "error" : "info"} onDismiss={() => dismissModelNotice(notice.key)}>
          {notice.text}
          <ModelManagerLink text={notice.text} className="ml-2" />
        </Banner>
      ))}
    </>
  );
}

function ShellNoticeBanner() {
  const text = useShellNoticeStore((state) => state.text);
  const dismiss = useShellNoticeStore((state) => state.dismiss);
  if (!text) return null;
  return (
    <Banner id="notice" tone="info" onDismiss={dismiss}>
      {text}
    </Banner>
  );
}

export function Banners() {
  return (
    <div data-kh-banners className="shrink-0">
      <RestoreErrorBanner />
      <Slot name="restoreBanner" />
      <QuotaBanner />
      <StaleBanner />
      <ConnectionBanner />
      <ModelNoticeBanners />
      <ShellNoticeBanner />
    </div>
  );
}
