// Shows the calling window; every failure is ignored.
import { isDesktopShell } from "../bridge/shell";

export async function showWindowBestEffort(): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    const { backendCall } = await import("../bridge/backend");
    await backendCall("show_window");
  } catch {
    // best effort
  }
}
