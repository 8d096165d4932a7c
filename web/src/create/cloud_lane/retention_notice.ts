// The one-time notice of the cloud lane about how long results are kept.
import { readWebStorage, writeWebStorage } from "../../stores/web_storage";

export const CLOUD_NOTICE_KEY = "kh_cloud_notice";

/** True once "Do not show again" was chosen; a stored value that does not parse counts as not set. */
export function cloudNoticeDismissed(): boolean {
  const stored = readWebStorage(CLOUD_NOTICE_KEY);
  if (stored === null) return false;
  try {
    const value: unknown = JSON.parse(stored);
    return value === true || (!!value && typeof value === "object" && (value as { dismissed?: unknown }).dismissed === true);
  } catch {
    return false;
  }
}

export function dismissCloudNotice(): void {
  writeWebStorage(CLOUD_NOTICE_KEY, JSON.stringify({ dismissed: true }));
}
