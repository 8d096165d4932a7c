// The guided first-start setup: welcome, engine, image and video, starter
// model, documents and the finish, in the onboarding window or inside the
// main window while onboarding is not done.
import { Minus, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { isDesktopShell, isMacOS } from "../bridge/backend";
import { currentWindowLabel, shellApi } from "../bridge/shell";
import { useSettingsStore } from "../stores/settings_store";
import { PROGRESS_LABELS, progressSteps, useOnboardingStore, type Step } from "./store";
import { WelcomeStep } from "./steps/WelcomeStep";
import { EngineStep } from "./steps/EngineStep";
import { ComfyStep } from "./steps/ComfyStep";
import { ModelsStep } from "./steps/ModelsStep";
import { EmbeddingsStep } from "./steps/EmbeddingsStep";
import { DoneStep } from "./steps/DoneStep";
import "./onboarding.css";

const ignore = () => {};

function WindowBar() {
  if (!isDesktopShell()) return null;
  const shell = shellApi();
  const canMaximize = currentWindowLabel() !== "onboarding";
  return (
    <div data-kh-drag-region className="fixed left-0 right-0 top-0 z-10 flex h-8 justify-end">
      {!isMacOS() && (
        <div className="flex h-full">
          <button type="button" aria-label="Minimize" title="Minimize" className="kh-ob-winbtn" onClick={() => shell?.minimize().catch(ignore)}>
            <Minus size={14} />
          </button>
          {canMaximize && (
            <button type="button" aria-label="Maximize" title="Maximize" className="kh-ob-winbtn" onClick={() => shell?.toggleMaximize().catch(ignore)}>
              <Square size={12} />
            </button>
          )}
          <button type="button" aria-label="Close" title="Close" className="kh-ob-winbtn kh-ob-close" onClick={() => shell?.close().catch(ignore)}>
            <X size={14} />
          </button>
        </div>
      )}
    </div>
  );
}

function ProgressRow({ step, mac }: { step: Step; mac: boolean }) {
  const steps = progressSteps(mac);
  const done = step === "done";
  const index = done ? steps.length - 1 : steps.indexOf(step);
  const caption = done ? "Setup complete" : `Step ${index + 1} of ${steps.length} · ${PROGRESS_LABELS[step]}`;
  return (
    <div className="mb-6 flex flex-col items-center gap-2" data-kh-onboarding-progress>
      <div className="flex gap-2">
        {steps.map((entry, position) => (
          <span
            key={entry}
            data-filled={position <= index ? "true" : "false"}
            className="inline-block h-2 w-2 rounded-full"
            style={{ background: position <= index ? "var(--ob-accent)" : "var(--ob-line)" }}
          />
        ))}
      </div>
      <div className="kh-ob-dim text-xs">{caption}</div>
    </div>
  );
}

function StepBody({ step, mac }: { step: Step; mac: boolean }) {
  switch (step) {
    case "welcome":
      return <WelcomeStep />;
    case "backends":
      return <EngineStep mac={mac} />;
    case "comfyui":
      return <ComfyStep />;
    case "models":
      return <ModelsStep mac={mac} />;
    case "embeddings":
      return <EmbeddingsStep />;
    case "done":
      return <DoneStep />;
  }
}

export const STEP_LEAVE_MS = 160;

// The step on screen trails the store's step by the leave animation.
function useShownStep(): { shown: Step; leaving: boolean } {
  const step = useOnboardingStore((state) => state.step);
  const [shown, setShown] = useState(step);
  useEffect(() => {
    if (step === shown) return;
    const timer = setTimeout(() => setShown(step), STEP_LEAVE_MS);
    return () => clearTimeout(timer);
  }, [step, shown]);
  return { shown, leaving: step !== shown };
}

function Steps({ mac }: { mac: boolean }) {
  const { shown, leaving } = useShownStep();
  return (
    <>
      {shown !== "welcome" && <ProgressRow step={shown} mac={mac} />}
      <div key={shown} className={leaving ? "kh-ob-leave" : "kh-ob-step"} data-kh-onboarding-step={shown}>
        <StepBody step={shown} mac={mac} />
      </div>
    </>
  );
}

export default function Onboarding() {
  const theme = useSettingsStore((state) => state.settings.theme);
  const mac = isMacOS();
  const [ready, setReady] = useState(false);
  useEffect(() => {
    useOnboardingStore.getState().reset();
    setReady(true);
  }, []);
  if (!ready) return null;
  return (
    <div
      id="kh-onboarding"
      data-kh-view="Onboarding"
      data-kh-theme={theme === "dark" ? "dark" : "light"}
      className={`kh-ob ${theme === "dark" ? "" : "kh-ob-light"} fixed inset-0 overflow-y-auto`}
    >
      <WindowBar />
      <div className="mx-auto flex min-h-full w-full max-w-xl flex-col justify-center px-6 py-12">
        <Steps mac={mac} />
      </div>
    </div>
  );
}
