// The finish: a summary line and "Get Started", which stores that setup is
// complete and hands over to the application.
import { finishOnboarding } from "../../app/onboarding_done";
import { isDesktopShell } from "../../bridge/backend";
import { currentWindowLabel } from "../../bridge/shell";
import { ModelManagerLink } from "../../model_manager/ModelManagerLink";
import { openModelManagerAt, openModelManagerLater } from "../../model_manager/focus";
import type { ManagerTarget } from "../../model_manager/target";
import { errorMessage } from "../installer_text";
import { onboarding, useOnboardingStore } from "../store";

export function summaryLine(installed: number, selected: string, detected: readonly { id: string; name: string }[]): string {
  if (installed > 0) return `${installed} ${installed === 1 ? "model" : "models"} installed. You're ready to go.`;
  if (selected === "builtin") return "The Velto Engine is ready. Install a model anytime from the Models tab.";
  if (detected.length > 0) {
    const name = detected.find((server) => server.id === selected)?.name ?? detected[0].name;
    return `Connected to ${name}. You're ready to go.`;
  }
  return "You can configure backends and install models anytime from Settings and the Models tab.";
}

export async function finishSetup(): Promise<void> {
  const waits = isDesktopShell() && currentWindowLabel() === "onboarding";
  if (waits) onboarding().setCompletion({ phase: "running", error: "" });
  try {
    await finishOnboarding();
  } catch (error) {
    onboarding().setCompletion({ phase: "failed", error: `Velto AI could not save that setup is complete: ${errorMessage(error)}` });
  }
}

// The summary's link to the Models tab finishes the setup first. The
// onboarding window closes as it finishes, so it leaves the request for the
// main window.
async function openAfterSetup(target: ManagerTarget): Promise<void> {
  if (isDesktopShell() && currentWindowLabel() === "onboarding") {
    openModelManagerLater(target);
    await finishSetup();
    return;
  }
  await finishSetup();
  openModelManagerAt(target);
}

export function DoneStep() {
  const installed = useOnboardingStore((state) => state.installedModels.length);
  const selected = useOnboardingStore((state) => state.selected);
  const detected = useOnboardingStore((state) => state.detected);
  const completion = useOnboardingStore((state) => state.completion);
  const saving = completion.phase === "running";
  const line = summaryLine(installed, selected, detected);
  return (
    <div className="flex flex-col items-center gap-4 text-center">
      <span aria-hidden="true" className="inline-block h-3 w-3 rounded-full bg-green-500" />
      <h2 className="text-2xl font-semibold">You're all set!</h2>
      <p className="kh-ob-dim text-sm">
        {line}
        <ModelManagerLink text={line} className="ml-2" open={openAfterSetup} />
      </p>
      <button id="kh-onboarding-finish" type="button" className="kh-ob-btn kh-ob-primary" disabled={saving} onClick={() => void finishSetup()}>
        {saving ? "Opening Velto AI…" : "Get Started"}
      </button>
      {completion.phase === "failed" && <p role="alert" className="kh-ob-error text-sm">{completion.error}</p>}
    </div>
  );
}
