// When the user switched models while local runs were going: a stream of
// such a run that ends with "disconnect" shortly after is reported as
// "model_switch", because the switch is what cut it off.
import { useRunStore } from "../runs/run_store";

export const MODEL_SWITCH_WINDOW_MS = 30_000;

const stamps = new Map<string, number>();

// Stamps every run that holds or waits for the local lane.
export function stampLocalRunsSwitched(now = Date.now()): void {
  for (const run of Object.values(useRunStore.getState().runs)) {
    if (run.lane === "local") stamps.set(run.conversationId, now);
  }
}

export function modelSwitchedAt(conversationId: string): number | null {
  return stamps.get(conversationId) ?? null;
}

// The finish reason to report for a run's stream.
export function finishReasonAfterSwitch(conversationId: string, reason: string, now = Date.now()): string {
  if (reason !== "disconnect") return reason;
  const at = stamps.get(conversationId);
  return at !== undefined && now - at <= MODEL_SWITCH_WINDOW_MS ? "model_switch" : reason;
}

// A new run of the conversation starts: an earlier switch no longer explains its end.
export function clearModelSwitchMark(conversationId: string): void {
  stamps.delete(conversationId);
}

export function resetSwitchStampsForTests(): void {
  stamps.clear();
}
