// The setup's own state: the step, what the scan found, the engine choice,
// the install jobs and the completion. It lives for one onboarding and is
// reset when the component mounts; nothing here is stored.
import { create } from "zustand";
import type { DetectedServer } from "../providers/local_detection";
import { IDLE_JOB, nextJob, type JobEvent, type JobId, type JobRecord } from "./jobs";

export type Step = "welcome" | "backends" | "comfyui" | "models" | "embeddings" | "done";

export const PROGRESS_LABELS: Partial<Record<Step, string>> = {
  backends: "Engine",
  comfyui: "Image & video",
  models: "Model",
  embeddings: "Documents",
};

// The steps that have a progress dot; ComfyUI is not offered on a Mac.
export function progressSteps(mac: boolean): Step[] {
  return mac ? ["backends", "models", "embeddings"] : ["backends", "comfyui", "models", "embeddings"];
}

export function stepAfter(step: Step, mac: boolean): Step {
  const order: Step[] = ["welcome", ...progressSteps(mac), "done"];
  const index = order.indexOf(step);
  return order[Math.min(order.length - 1, index + 1)];
}

export interface ComfyInstall {
  path: string;
  complete: boolean;
  source: string;
  hasEmbeddedPython: boolean;
}

export interface ComfyState {
  looked: boolean;
  looking: boolean;
  installs: ComfyInstall[];
  found: { path: string; complete: boolean } | null;
  ready: boolean;
}

export interface Completion {
  phase: "idle" | "running" | "failed";
  error: string;
}

export interface OnboardingState {
  step: Step;
  detected: DetectedServer[];
  detecting: boolean;
  selected: string;
  lmStudioStopped: boolean;
  lmStudioModelCount: number;
  jobs: Record<JobId, JobRecord>;
  comfy: ComfyState;
  installedModels: string[];
  completion: Completion;

  goTo(step: Step): void;
  select(backend: string): void;
  job(id: JobId, event: JobEvent): void;
  patchComfy(patch: Partial<ComfyState>): void;
  noteInstalled(label: string): void;
  setCompletion(completion: Completion): void;
  reset(): void;
}

const idleJobs = (): Record<JobId, JobRecord> => ({ ollama: IDLE_JOB, lmstudio: IDLE_JOB, comfyui: IDLE_JOB, python: IDLE_JOB });

const initial = () => ({
  step: "welcome" as Step,
  detected: [] as DetectedServer[],
  detecting: false,
  selected: "builtin",
  lmStudioStopped: false,
  lmStudioModelCount: 0,
  jobs: idleJobs(),
  comfy: { looked: false, looking: false, installs: [], found: null, ready: false } as ComfyState,
  installedModels: [] as string[],
  completion: { phase: "idle", error: "" } as Completion,
});

export const useOnboardingStore = create<OnboardingState>()((set, get) => ({
  ...initial(),
  goTo: (step) => set({ step }),
  select: (backend) => set({ selected: backend }),
  job: (id, event) => set({ jobs: { ...get().jobs, [id]: nextJob(get().jobs[id], event) } }),
  patchComfy: (patch) => set({ comfy: { ...get().comfy, ...patch } }),
  noteInstalled: (label) => {
    if (!get().installedModels.includes(label)) set({ installedModels: [...get().installedModels, label] });
  },
  setCompletion: (completion) => set({ completion }),
  reset: () => set(initial()),
}));

export const onboarding = () => useOnboardingStore.getState();
