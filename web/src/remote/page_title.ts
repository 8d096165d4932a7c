// The phone page's title: the backend keeps it per program run, so the
// setting is sent at start and again whenever it changes.
import { backendCall } from "../bridge/backend";
import { useSettingsStore } from "../stores/settings_store";

export const DEFAULT_REMOTE_PAGE_TITLE = "DA Vezirizi";
export const MAX_REMOTE_PAGE_TITLE = 60;

let stopSync: (() => void) | null = null;

function sendTitle(title: string): void {
  // The command may not exist in this build yet; the title then waits for the next change.
  backendCall("set_remote_page_title", { title }).catch(() => {});
}

// Starts once; later calls answer the same stop function.
export function startRemotePageTitleSync(): () => void {
  if (stopSync) return stopSync;
  let last = useSettingsStore.getState().settings.remotePageTitle ?? "";
  sendTitle(last);
  const unsubscribe = useSettingsStore.subscribe((state) => {
    const title = state.settings.remotePageTitle ?? "";
    if (title === last) return;
    last = title;
    sendTitle(title);
  });
  stopSync = () => {
    unsubscribe();
    stopSync = null;
  };
  return stopSync;
}
