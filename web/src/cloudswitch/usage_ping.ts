// The anonymous usage event of the cloud switch and gate: counted by the
// backend at the maker's database and, in parallel, told to the cloud account.
// Both are fire-and-forget; nothing here ever throws or waits.
import { backendCall } from "../bridge/backend";
import { cloudFetch } from "../cloud";
import type { SwitchEvent } from "./switch_state";

export const SWITCH_EVENT_PATH = "/api/funnel/switch";
export const SWITCH_EVENT_TIMEOUT_MS = 5_000;

export function sendSwitchEvent(event: SwitchEvent): void {
  try {
    void backendCall("funnel_ping", { event }).catch(() => undefined);
  } catch {
    // the count is optional
  }
  try {
    void cloudFetch(SWITCH_EVENT_PATH, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ event }),
      timeoutMs: SWITCH_EVENT_TIMEOUT_MS,
    })
      .then((response) => response.body?.cancel().catch(() => undefined))
      .catch(() => undefined);
  } catch {
    // signed out or offline: nothing to report
  }
}
