// The browser host's one address on a first run: the tab shows the onboarding
// where the window host opens a window of its own, and becomes the main window
// (App) once onboarding is done.
import { useEffect, useState, type ReactElement } from "react";
import OnboardingWindow from "../app/OnboardingWindow";
import { loadApp } from "./load_app";
import { awaitOnboardingHandover } from "./window_role";

export default function OnboardingInPlace() {
  const [app, setApp] = useState<ReactElement | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  useEffect(() => {
    let live = true;
    awaitOnboardingHandover("main", true)
      .then(loadApp)
      .then(
        (element) => live && setApp(element),
        (error: unknown) => live && setFailure(error ?? new Error("The application could not be loaded.")),
      );
    return () => {
      live = false;
    };
  }, []);
  if (failure) throw failure; // the root error boundary shows it
  return app ?? <OnboardingWindow />;
}
