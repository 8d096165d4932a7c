// Finishing onboarding: the interface's own flag and the backend's marker.
import { backendCall } from "../bridge/backend";
import { useSettingsStore } from "../stores/settings_store";

export function finishOnboarding(): void {
  useSettingsStore.getState().updateSettings({ onboardingDone: true });
  backendCall("set_onboarding_done").catch(() => {});
}
