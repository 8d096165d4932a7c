// The download speed limit: the setting `downloadLimitMBps` goes to the
// backend whenever it changes.
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { isPlaceholderAnswer } from "../bridge/placeholder";
import { useSettingsStore } from "../stores/settings_store";

// "," reads as "."; above 0 rounded to one decimal, anything else 0 (no limit).
export function parseDownloadLimit(text: unknown): number {
  const value = Number(String(text ?? "").trim().replace(",", "."));
  if (!Number.isFinite(value) || value <= 0) return 0;
  return Math.round(value * 10) / 10;
}

function send(limit: unknown): void {
  const mbPerSec = Math.max(0, parseDownloadLimit(limit));
  backendCall("set_download_limit", { mbPerSec }).catch((error) => {
    // A backend without download limits has nothing to be handed.
    if (isPlaceholderAnswer(error)) return;
    logger.warn("[downloads] the download limit was not handed to the backend", { error: error instanceof Error ? error.message : String(error) });
  });
}

let stopSync: (() => void) | null = null;

// Sends the current limit, then every change. Started once per page.
export function startDownloadLimitSync(): () => void {
  if (stopSync) return stopSync;
  send(useSettingsStore.getState().settings.downloadLimitMBps);
  const unsubscribe = useSettingsStore.subscribe((state, previous) => {
    if (state.settings.downloadLimitMBps !== previous.settings.downloadLimitMBps) send(state.settings.downloadLimitMBps);
  });
  stopSync = () => {
    unsubscribe();
    stopSync = null;
  };
  return stopSync;
}
