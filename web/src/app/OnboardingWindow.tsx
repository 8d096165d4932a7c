// The root of the onboarding window. Shows its window on mount; the onboarding
// flow itself arrives with its own views.
import { useEffect } from "react";
import { backendCall } from "../bridge/backend";
import { useSettingsStore } from "../stores/settings_store";
import { runStartupStep } from "./services/startup_step";
import { finishOnboarding } from "./onboarding_done";

export default function OnboardingWindow() {
  useEffect(() => {
    backendCall("show_window").catch(() => {});
    void runStartupStep(useSettingsStore.getState().settings);
  }, []);
  return (
    <div id="kh-onboarding" className="flex h-full flex-col items-center justify-center gap-4 bg-[#161616] text-neutral-200">
      <div data-kh-drag-region className="fixed left-0 top-0 h-8 w-full" />
      <div className="text-lg font-semibold">Welcome to Velto AI</div>
      <button
        id="kh-onboarding-finish"
        className="rounded-lg border border-white/15 bg-white/5 px-4 py-2 text-sm"
        onClick={finishOnboarding}
      >
        Get started
      </button>
    </div>
  );
}
