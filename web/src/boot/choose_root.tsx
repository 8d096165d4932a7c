// Chooses the root element of this window: the onboarding window, or App after
// the hand-over wait and the provider-key race.
import type { ReactElement } from "react";
import { raceProviderHydration } from "./hydration";

export async function chooseRootElement(): Promise<ReactElement> {
  const role = await import("./window_role");
  if (role.hostWindow === "onboarding") {
    const { default: OnboardingWindow } = await import("../app/OnboardingWindow");
    return <OnboardingWindow />;
  }
  await role.awaitOnboardingHandover();
  const { default: App } = await import("../app/App");
  await raceProviderHydration();
  return <App />;
}
