// Placeholder chunk until the onboarding flow arrives: it only marks
// onboarding as done, so the main window can open its frame.
import { finishOnboarding } from "../onboarding_done";

export default function Onboarding() {
  return (
    <div data-kh-view="Onboarding" className="flex h-full flex-col items-center justify-center gap-4 p-6 text-sm">
      <p className="opacity-70">Onboarding is not in this version yet.</p>
      <button
        type="button"
        className="kh-dialog-btn kh-primary"
        onClick={finishOnboarding}
      >
        Get started
      </button>
    </div>
  );
}
