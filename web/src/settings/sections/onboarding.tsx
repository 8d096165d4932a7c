// The "Onboarding" section: running the first-launch setup again.
import { backendCall } from "../../bridge/backend";
import { useSettingsStore } from "../../stores/settings_store";
import { HelpLine } from "../controls";

export async function rerunOnboarding(reload: () => void = () => window.location.reload()): Promise<void> {
  useSettingsStore.getState().updateSettings({ onboardingDone: false });
  try {
    await backendCall("set_onboarding_done", { done: false });
  } catch {
    // the page's own flag is enough to show the setup again
  }
  reload();
}

export function OnboardingSection() {
  return (
    <>
      <p className="opacity-80">Run the first-launch setup wizard again (hardware scan, recommended models, tool-calling tour).</p>
      <HelpLine topic="beginners" />
      <button type="button" className="kh-control" onClick={() => void rerunOnboarding()}>
        Re-run onboarding
      </button>
    </>
  );
}
