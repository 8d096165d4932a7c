// Finishing onboarding: the interface's own flag, this version's release
// notes marked as seen, and the backend's marker. In the onboarding window the
// marker must be stored before anything else happens, so that call is awaited
// and its failure reaches the caller; in the main window the settings change
// alone swaps the onboarding for the application.
import { backendCall, isDesktopShell } from "../bridge/backend";
import { currentWindowLabel } from "../bridge/shell";
import { useReleaseNotesStore } from "../release_notes/release_notes_store";
import { useSettingsStore } from "../stores/settings_store";
import { APP_VERSION } from "../version";

export async function finishOnboarding(): Promise<void> {
  useSettingsStore.getState().updateSettings({ onboardingDone: true });
  useReleaseNotesStore.getState().markNotesSeen(APP_VERSION);
  if (!isDesktopShell()) return;
  if (currentWindowLabel() === "onboarding") {
    await backendCall("set_onboarding_done");
    return;
  }
  backendCall("set_onboarding_done").catch(() => {});
}
