// What the setup knows of the machine and the chosen engine: the effective
// backend, the memory budget for starter models and how a model fits it.
import type { DetectedServer } from "../providers/local_detection";
import { ONBOARDING_MODELS, recommendedModelFor, type OnboardingModel } from "../models/onboarding_models";

export type BackendKind = "builtin" | "ollama" | "openai-compat";

export function effectiveBackend(selected: string | null, ollamaReady: boolean, detected: readonly DetectedServer[]): string {
  if (selected) return selected;
  if (ollamaReady) return "ollama";
  return detected[0]?.id ?? "builtin";
}

export function backendKind(backend: string): BackendKind {
  if (backend === "builtin") return "builtin";
  if (backend === "ollama") return "ollama";
  return "openai-compat";
}

export interface MachineFigures {
  gpuGb(): Promise<number>;
  comfyVramGb(): Promise<number | null>;
  sharedGb(): Promise<number>;
}

// A Mac gives a model about 70% of its shared memory.
export function sharedMemoryBudget(sharedGb: number): number | null {
  return sharedGb > 0 ? Math.round(sharedGb * 0.7) : null;
}

export async function memoryBudget(sharedMemory: boolean, figures: MachineFigures): Promise<number | null> {
  if (sharedMemory) return sharedMemoryBudget(await figures.sharedGb());
  const gpu = await figures.gpuGb();
  if (gpu > 0) return gpu;
  const comfy = await figures.comfyVramGb();
  return comfy && comfy > 0 ? comfy : null;
}

export type Fit = "unknown" | "fits" | "tight" | "big";

export function sharedMemoryFit(sizeGb: number | null | undefined, budget: number | null | undefined): Fit {
  if (!sizeGb || !budget) return "unknown";
  if (sizeGb <= 0.85 * budget) return "fits";
  if (sizeGb <= 1.15 * budget) return "tight";
  return "big";
}

// The starter to recommend: off a Mac the largest that fits the graphics
// memory; on a Mac the largest that fits comfortably; else the marked one.
export function recommendedStarter(
  budget: number | null,
  sharedMemory: boolean,
  models: readonly OnboardingModel[] = ONBOARDING_MODELS,
): OnboardingModel | undefined {
  if (!sharedMemory) return recommendedModelFor(budget);
  const marked = models.find((model) => model.recommended) ?? models[0];
  const fitting = models.filter((model) => sharedMemoryFit(model.gb, budget) === "fits");
  if (fitting.length === 0) return marked;
  return fitting.reduce((best, model) => (model.gb > best.gb ? model : best));
}

export const TIGHT_FIT_TEXT = "Barely fits. With other apps open it can slow down.";
export const BIG_FIT_TEXT = "Bigger than the memory this Mac can give a model. It may load very slowly or not at all.";
export const NO_FULL_OFFLOAD_TEXT = "Full GPU offload may not fit. Use CPU/offload settings or skip local setup.";

export function starterAdvisory(model: OnboardingModel, budget: number | null, sharedMemory: boolean): string | null {
  if (sharedMemory) {
    const fit = sharedMemoryFit(model.gb, budget);
    if (fit === "tight") return TIGHT_FIT_TEXT;
    if (fit === "big") return BIG_FIT_TEXT;
    return null;
  }
  return budget !== null && budget < model.gb ? NO_FULL_OFFLOAD_TEXT : null;
}
