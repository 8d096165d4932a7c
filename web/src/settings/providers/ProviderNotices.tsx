// The notices above and below the cards: the built-in engine missing from
// the providers (dismissed for this page session until the situation ends)
// and no backend enabled or configured.
import { X } from "lucide-react";
import { useSyncExternalStore } from "react";
import { useProviderStore, type PersistedProviders } from "../../providers";
import { backendNotice, engineMissing } from "./card_rules";
import { BUTTON } from "./CardParts";
import { ENGINE_MISSING_TEXT, NO_BACKEND_CONFIGURED, NO_BACKEND_ENABLED, RESTORE_ENGINE } from "./texts";

let dismissed = false;
const listeners = new Set<() => void>();
const announce = () => listeners.forEach((listener) => listener());

function setDismissed(value: boolean): void {
  if (dismissed === value) return;
  dismissed = value;
  announce();
}

// The dismissal lasts while the engine stays missing.
useProviderStore.subscribe((state) => {
  if (!engineMissing(state)) setDismissed(false);
});

function useDismissed(): boolean {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => dismissed,
  );
}

export function resetEngineNoticeForTests(): void {
  dismissed = false;
}

export function EngineMissingNotice({ onRestore }: { onRestore: () => void }) {
  const missing = useProviderStore((state) => engineMissing(state as PersistedProviders));
  const isDismissed = useDismissed();
  if (!missing || isDismissed) return null;
  return (
    <div role="status" className="flex items-center gap-2 rounded-md border border-amber-400/50 bg-amber-400/10 p-2 text-xs">
      <span className="flex-1">{ENGINE_MISSING_TEXT}</span>
      <button type="button" className={BUTTON} onClick={onRestore}>
        {RESTORE_ENGINE}
      </button>
      <button type="button" className="kh-control kh-control--icon" aria-label="Dismiss" onClick={() => setDismissed(true)}>
        <X size={12} />
      </button>
    </div>
  );
}

export function NoBackendNotice() {
  const notice = useProviderStore((state) => backendNotice(state as PersistedProviders));
  if (!notice) return null;
  return (
    <p role="status" className="rounded-md border border-amber-400/50 bg-amber-400/10 p-2 text-xs">
      {notice === "none-configured" ? NO_BACKEND_CONFIGURED : NO_BACKEND_ENABLED}
    </p>
  );
}
