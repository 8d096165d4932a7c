// Waits for the desktop shell's globals: now, or polled every 100 ms up to 50
// times. Answers a cancel function.
import { isDesktopShell } from "../../bridge/shell";

export const SHELL_POLL_MS = 100;
export const SHELL_POLL_TRIES = 50;

export function whenShell(run: () => void, onNever?: () => void, intervalMs = SHELL_POLL_MS, tries = SHELL_POLL_TRIES): () => void {
  if (isDesktopShell()) {
    run();
    return () => {};
  }
  let left = tries;
  let timer: ReturnType<typeof setInterval> | null = setInterval(() => {
    if (isDesktopShell()) {
      stop();
      run();
    } else if (--left <= 0) {
      stop();
      onNever?.();
    }
  }, intervalMs);
  function stop() {
    if (timer !== null) clearInterval(timer);
    timer = null;
  }
  return stop;
}
