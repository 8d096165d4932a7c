// The run-state and dialog actions the render lanes drive.
import type { RunActions, StoreSet } from "./action_types";

export function runActions(set: StoreSet): RunActions {
  return {
    // Starting a run clears the last error; stopping returns the phase to idle.
    setIsGenerating: (v) => set(v ? { isGenerating: true, error: null } : { isGenerating: false, progressPhase: "idle" }),
    setProgress: (value, text) =>
      set({ progress: Math.max(0, Math.min(100, Number.isFinite(Number(value)) ? Number(value) : 0)), progressText: text ?? "" }),
    setProgressPhase: (progressPhase) => set({ progressPhase }),
    setCurrentPromptId: (currentPromptId) => set({ currentPromptId }),
    setError: (error) => set({ error }),
    setLastGenTime: (lastGenTime) => set({ lastGenTime }),
    setComfyCorsBlocked: (v) => set({ comfyCorsBlocked: v === true }),
    setVhsInstallPrompt: (vhsInstallPrompt) => set({ vhsInstallPrompt }),
    setFixupPrompt: (fixupPrompt) => set({ fixupPrompt }),
  };
}
