// The start-up restore gate. The store restore after an update registers its
// step here with `registerStartupRestore`; the shell renders nothing while
// the step runs and shows its failure text in the error banner. With no step
// registered the gate is open at once.
import { create } from "zustand";

export type StartupRestore = () => Promise<void>;

interface GateState {
  restoring: boolean;
  error: string | null;
  dismissError: () => void;
}

export const useRestoreGateStore = create<GateState>()((set) => ({
  restoring: false,
  error: null,
  dismissError: () => set({ error: null }),
}));

let restoreStep: StartupRestore | null = null;
let started = false;

export function registerStartupRestore(step: StartupRestore | null): void {
  restoreStep = step;
}

// Runs the registered step once per page; the gate closes until it settles.
export function runStartupRestore(): Promise<void> {
  if (started || !restoreStep) return Promise.resolve();
  started = true;
  const step = restoreStep;
  useRestoreGateStore.setState({ restoring: true });
  return Promise.resolve()
    .then(step)
    .then(
      () => useRestoreGateStore.setState({ restoring: false }),
      (error) => useRestoreGateStore.setState({ restoring: false, error: error instanceof Error ? error.message : String(error) }),
    );
}

export function hasStartupRestore(): boolean {
  return restoreStep !== null && !started;
}

export function resetRestoreGateForTests(): void {
  restoreStep = null;
  started = false;
  useRestoreGateStore.setState({ restoring: false, error: null });
}
