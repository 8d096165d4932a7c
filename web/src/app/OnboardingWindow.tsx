// The root of the onboarding window: shows its window on mount, runs the
// start-up step and renders the setup flow.
import { useEffect } from "react";
import { backendCall } from "../bridge/backend";
import { useSettingsStore } from "../stores/settings_store";
import { runStartupStep } from "./services/startup_step";
import Onboarding from "../onboarding/Onboarding";

export default function OnboardingWindow() {
  useEffect(() => {
    backendCall("show_window").catch(() => {});
    void runStartupStep(useSettingsStore.getState().settings);
  }, []);
  return <Onboarding />;
}
