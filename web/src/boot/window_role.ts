// Which window this page is (main, onboarding or a plain browser tab), and the
// main window's wait while onboarding runs in its own window.
import { backendCall } from "../bridge/backend";
import { currentWindowLabel, shellApi } from "../bridge/shell";

export type HostWindow = "main" | "onboarding" | "browser";

export const ONBOARDING_WINDOW_LABEL = "onboarding";
export const ONBOARDING_DONE_EVENT = "onboarding:done";

export function hostWindowFrom(label: string | null | undefined): HostWindow {
  if (!label) return "browser";
  return label === ONBOARDING_WINDOW_LABEL ? "onboarding" : "main";
}

function readLabel(): string | null {
  try {
    return currentWindowLabel();
  } catch {
    return null;
  }
}

export const hostWindow: HostWindow = hostWindowFrom(readLabel());

// Whether the backend has an onboarding window; a failed call counts as no.
export async function onboardingWindowOpen(): Promise<boolean> {
  try {
    return Boolean(await backendCall("onboarding_window_open"));
  } catch {
    return false;
  }
}

// Resolves once the main window may load the application shell. `open` is the
// answer of onboardingWindowOpen when the caller already has it.
export async function awaitOnboardingHandover(role: HostWindow = hostWindow, open?: boolean): Promise<void> {
  if (role !== "main") return;
  if (!(open ?? (await onboardingWindowOpen()))) return;
  await new Promise<void>((resolve) => {
    let ended = false;
    let unlisten: (() => void) | null = null;
    const end = () => {
      if (ended) return;
      ended = true;
      unlisten?.();
      resolve();
    };
    const shell = shellApi();
    if (!shell) {
      end();
      return;
    }
    shell
      .listen(ONBOARDING_DONE_EVENT, () => end())
      .then((stop) => {
        unlisten = stop;
        if (ended) stop();
        return backendCall("is_onboarding_done");
      })
      .then((done) => {
        if (done === true) end();
      })
      .catch(() => end());
  });
}
