// The benchmark's results (kept between runs) and its running state (not kept).
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { quotaStorage } from "../stores/quota_storage";
import type { BenchmarkResults, BenchmarkRun } from "./types";

export const BENCHMARK_STORE_KEY = "kh-benchmark-store";

export interface BenchmarkState {
  results: BenchmarkResults;
  isRunning: boolean;
  currentModel: string | null;
  currentStep: number;
  totalSteps: number;
  error: string | null;
  setError: (error: string | null) => void;
  addResult: (run: BenchmarkRun) => void;
  setRunning: (running: boolean, model?: string | null, totalSteps?: number) => void;
  setStep: (step: number) => void;
  clearResults: () => void;
  clearModel: (model: string) => void;
  pruneMissing: (installed: readonly string[]) => void;
}

type PersistedBenchmark = Pick<BenchmarkState, "results">;

function validResults(value: unknown): BenchmarkResults {
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const results: BenchmarkResults = {};
  for (const [model, runs] of Object.entries(value as Record<string, unknown>)) {
    if (Array.isArray(runs)) results[model] = runs.filter((run) => run && typeof run === "object") as BenchmarkRun[];
  }
  return results;
}

export const useBenchmarkStore = create<BenchmarkState>()(
  persist(
    (set, get) => ({
      results: {},
      isRunning: false,
      currentModel: null,
      currentStep: 0,
      totalSteps: 0,
      error: null,
      setError: (error) => set({ error }),
      addResult: (run) => {
        const results = get().results;
        set({ results: { ...results, [run.modelName]: [...(results[run.modelName] ?? []), run] } });
      },
      setRunning: (running, model = null, totalSteps = 0) =>
        set({ isRunning: running, currentModel: running ? model : null, totalSteps: running ? totalSteps : 0, currentStep: 0 }),
      setStep: (step) => set({ currentStep: step }),
      clearResults: () => set({ results: {} }),
      clearModel: (model) => {
        const results = { ...get().results };
        delete results[model];
        set({ results });
      },
      pruneMissing: (installed) => {
        const keep = new Set(installed);
        set({ results: Object.fromEntries(Object.entries(get().results).filter(([model]) => keep.has(model))) });
      },
    }),
    {
      name: BENCHMARK_STORE_KEY,
      version: 0,
      storage: quotaStorage<PersistedBenchmark>(),
      partialize: (state): PersistedBenchmark => ({ results: state.results }),
      merge: (persisted, current) => ({
        ...current,
        results: validResults((persisted as Partial<PersistedBenchmark> | undefined)?.results),
      }),
    },
  ),
);
