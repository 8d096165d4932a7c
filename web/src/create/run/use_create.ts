// The render hook the Create provider exposes: start a run for the current
// store state, or cancel the one in flight.
import { useMemo } from "react";
import { cancel, generate } from "./render_run";

export interface CreateRun {
  generate: () => Promise<void>;
  cancel: () => void;
}

export function useCreate(): CreateRun {
  return useMemo(() => ({ generate, cancel }), []);
}
