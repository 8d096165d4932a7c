// The application shell, once the provider keys are read or their time is up.
import type { ReactElement } from "react";
import { raceProviderHydration } from "./hydration";

export async function loadApp(): Promise<ReactElement> {
  const { default: App } = await import("../app/App");
  await raceProviderHydration();
  return <App />;
}
