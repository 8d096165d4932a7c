// Runs the backend detection after onboarding and opens the chooser once no
// generation or agent loop is running.
import { create } from "zustand";
import type { DetectedServer } from "../../providers";
import { useAgentLoopStore, useRunStore } from "../../runs/run_store";
import { runBackendDetection } from "../logic/backend_detection";

interface ChooserState {
  backends: DetectedServer[] | null;
  open: (backends: DetectedServer[]) => void;
  close: () => void;
}

export const useBackendChooserStore = create<ChooserState>()((set) => ({
  backends: null,
  open: (backends) => set({ backends }),
  close: () => set({ backends: null }),
}));

function busy(): boolean {
  return Object.keys(useRunStore.getState().generating).length > 0 || Object.keys(useAgentLoopStore.getState().loops).length > 0;
}

export function openWhenIdle(backends: DetectedServer[]): () => void {
  let done = false;
  const stops: (() => void)[] = [];
  const attempt = () => {
    if (done || busy()) return;
    done = true;
    stops.forEach((stop) => stop());
    useBackendChooserStore.getState().open(backends);
  };
  stops.push(useRunStore.subscribe(attempt), useAgentLoopStore.subscribe(attempt));
  attempt();
  return () => {
    done = true;
    stops.forEach((stop) => stop());
  };
}

export async function detectBackendsOnce(detect?: () => Promise<DetectedServer[]>): Promise<void> {
  const backends = await runBackendDetection(detect);
  if (backends) openWhenIdle(backends);
}
