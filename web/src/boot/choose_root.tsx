// Chooses the root element of this window: the onboarding window, or App after
// the hand-over wait and the provider-key race. In the browser host the one
// tab shows onboarding in place and then becomes the main window; a tab the
// host refuses shows how to open the right address.
import type { ReactElement } from "react";
import { browserConnection, inBrowserHost } from "./browser_host";
import { loadApp } from "./load_app";

async function accessScreen(): Promise<ReactElement> {
  const { default: BrowserAccessScreen } = await import("./BrowserAccessScreen");
  return <BrowserAccessScreen />;
}

export async function chooseRootElement(): Promise<ReactElement> {
  const role = await import("./window_role");
  const browser = inBrowserHost();
  if (role.hostWindow === "onboarding") {
    // The browser host no longer gives onboarding an address of its own.
    if (browser) return accessScreen();
    const { default: OnboardingWindow } = await import("../app/OnboardingWindow");
    return <OnboardingWindow />;
  }
  if (browser) {
    const open = await role.onboardingWindowOpen();
    if (browserConnection() === "refused") return accessScreen();
    if (open && role.hostWindow === "main") {
      const { default: OnboardingInPlace } = await import("./OnboardingInPlace");
      return <OnboardingInPlace />;
    }
    await role.awaitOnboardingHandover(role.hostWindow, open);
    return loadApp();
  }
  await role.awaitOnboardingHandover();
  return loadApp();
}
