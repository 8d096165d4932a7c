// The benchmark's figures: the latest pass of a model, the leaderboard and the
// models that have no results or are no longer installed.
import type { BenchmarkResults, BenchmarkRun } from "./types";

// Runs further apart than this belong to different passes.
export const PASS_GAP_MS = 10_000;

export interface LeaderboardRow {
  model: string;
  avgTps: number;
  runs: number;
  avgTokens: number | null;
  accuracy: number | null;
  thinkShare: number | null;
  truncated: number;
  runaway: number;
  score: number;
}

const oneDecimal = (value: number) => Math.round(value * 10) / 10;
const mean = (values: number[]) => values.reduce((sum, value) => sum + value, 0) / values.length;
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** The average rate of the model's most recent pass, or null without runs. */
export function latestTps(results: BenchmarkResults, model: string): number | null {
  const runs = results[model] ?? [];
  if (runs.length === 0) return null;
  let from = 0;
  for (let index = 1; index < runs.length; index += 1) {
    if (runs[index].timestamp - runs[index - 1].timestamp > PASS_GAP_MS) from = index;
  }
  return oneDecimal(mean(runs.slice(from).map((run) => run.tokensPerSec)));
}

function rowOf(model: string, runs: BenchmarkRun[]): LeaderboardRow {
  const avgTps = oneDecimal(mean(runs.map((run) => run.tokensPerSec)));
  const tokens = runs.map((run) => run.totalTokens).filter(isNumber);
  const verdicts = runs.filter((run) => typeof run.correct === "boolean");
  const shares = runs
    .filter((run) => isNumber(run.thinkTokens) && isNumber(run.totalTokens) && run.totalTokens > 0)
    .map((run) => run.thinkTokens / run.totalTokens);
  const accuracy = verdicts.length > 0 ? verdicts.filter((run) => run.correct).length / verdicts.length : null;
  return {
    model,
    avgTps,
    runs: runs.length,
    avgTokens: tokens.length > 0 ? Math.round(mean(tokens)) : null,
    accuracy,
    thinkShare: shares.length > 0 ? mean(shares) : null,
    truncated: runs.filter((run) => run.finishReason === "length").length,
    runaway: runs.filter((run) => run.finishReason === "runaway" || run.finishReason === "timeout").length,
    score: oneDecimal(avgTps * (accuracy ?? 1)),
  };
}

/** One row per model with results, by useful throughput, then raw rate. */
export function leaderboard(results: BenchmarkResults): LeaderboardRow[] {
  return Object.entries(results)
    .filter(([, runs]) => Array.isArray(runs) && runs.length > 0)
    .map(([model, runs]) => rowOf(model, runs))
    .sort((a, b) => b.score - a.score || b.avgTps - a.avgTps);
}

export function modelsWithoutResults(results: BenchmarkResults, names: readonly string[]): string[] {
  return names.filter((name) => !(results[name]?.length > 0));
}

/** Models with results that are not among the installed names. */
export function resultsOfMissingModels(results: BenchmarkResults, names: readonly string[]): string[] {
  const installed = new Set(names);
  return Object.keys(results).filter((model) => results[model]?.length > 0 && !installed.has(model));
}
