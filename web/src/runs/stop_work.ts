// Stops all work of this page, on unload and once the main window has stayed
// hidden in the tray for the grace period.
import { shellApi, isDesktopShell } from "../bridge/shell";
import { useAgentTaskStore } from "./agent_task_store";
import {
  markConversationStopped,
  useAgentLoopStore,
  useConnectionNoticeStore,
  useRunStore,
} from "./run_store";

export const HIDDEN_STOP_GRACE_MS = 30_000;

export function stopAllWork(): void {
  const ids = new Set<string>();
  for (const id of Object.keys(useAgentTaskStore.getState().byConv)) ids.add(id);
  for (const id of Object.keys(useRunStore.getState().generating)) ids.add(id);
  for (const id of Object.keys(useAgentLoopStore.getState().loops)) ids.add(id);
  for (const id of Object.keys(useRunStore.getState().runs)) ids.add(id);
  for (const id of ids) {
    if (!id) continue;
    try {
      useAgentTaskStore.getState().cancelAll(id);
    } catch {
      // the other steps still run
    }
    useRunStore.getState().abortConversation(id);
    markConversationStopped(id);
    useAgentLoopStore.getState().clear(id);
  }
}

let hiddenGeneration = 0;

async function windowIsVisible(): Promise<boolean> {
  try {
    const shell = shellApi();
    if (!shell) return false;
    return (await shell.isVisible()) === true;
  } catch {
    return false;
  }
}

// One watch per "app:hidden": a newer event supersedes the older watch.
export function startHiddenWindowWatch(graceMs = HIDDEN_STOP_GRACE_MS): void {
  const generation = ++hiddenGeneration;
  setTimeout(() => {
    if (generation !== hiddenGeneration) return;
    void windowIsVisible().then((visible) => {
      if (visible || generation !== hiddenGeneration) return;
      stopAllWork();
      useConnectionNoticeStore.getState().setNotice({ kind: "hidden-stopped", at: Date.now() });
    });
  }, graceMs);
}

let removeHandlers: (() => void) | null = null;

export function installRunStopHandlers(): () => void {
  if (removeHandlers) return removeHandlers;
  if (typeof window === "undefined") return () => {};
  const onStop = () => stopAllWork();
  const onOffline = () => useConnectionNoticeStore.getState().setNotice({ kind: "offline" });
  const onOnline = () => {
    if (useConnectionNoticeStore.getState().notice?.kind === "offline") useConnectionNoticeStore.getState().dismiss();
  };
  window.addEventListener("pagehide", onStop);
  window.addEventListener("beforeunload", onStop);
  window.addEventListener("offline", onOffline);
  window.addEventListener("online", onOnline);
  let unlisten: (() => void) | null = null;
  let removed = false;
  const shell = isDesktopShell() ? shellApi() : null;
  if (shell) {
    try {
      shell
        .listen("app:hidden", () => startHiddenWindowWatch())
        .then(
          (stop) => {
            if (removed) stop();
            else unlisten = stop;
          },
          () => {},
        );
    } catch {
      // without the subscription only unload stops work
    }
  }
  removeHandlers = () => {
    removed = true;
    window.removeEventListener("pagehide", onStop);
    window.removeEventListener("beforeunload", onStop);
    window.removeEventListener("offline", onOffline);
    window.removeEventListener("online", onOnline);
    unlisten?.();
    unlisten = null;
  };
  return removeHandlers;
}

// For tests: forget the installed handlers and the watch generation.
export function resetRunStopForTests(): void {
  removeHandlers?.();
  removeHandlers = null;
  hiddenGeneration = 0;
}
