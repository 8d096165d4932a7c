// The leaderboard as a Markdown file.
import { latestTps, leaderboard } from "./stats";
import type { BenchmarkResults } from "./types";

export const BENCHMARK_FILE_NAME = "kh-benchmark.md";
export const BENCHMARK_FILE_TYPE = "text/markdown";

const EXPLANATION = [
  "Average is every recorded run. Latest is the most recent benchmark pass.",
  "Avg tokens is the whole output including reasoning; a lower count for the",
  "same answers is the cheaper model. Think is the share of that output spent",
  "reasoning. Correct is how often the answer matched. Score is what the",
  "table is ranked by, speed weighed against correctness. A run cut off by",
  "the token budget or stopped by the brake is marked, and its token count is",
  "a floor, not a measurement.",
];

/** "YYYY-MM-DD HH:MM" in UTC. */
export function utcMinuteText(date: Date): string {
  return date.toISOString().slice(0, 16).replace("T", " ");
}

const percent = (share: number | null) => (share === null ? "-" : `${Math.round(share * 100)}%`);

export function benchmarkMarkdown(results: BenchmarkResults, dateText: string): string {
  const lines = ["# Local model benchmark", "", `Generated ${dateText} by Velto AI.`, ""];
  const rows = leaderboard(results);
  if (rows.length === 0) {
    lines.push("No benchmark runs recorded yet.");
    return lines.join("\n") + "\n";
  }
  lines.push("| # | Model | Score | Average t/s | Latest t/s | Avg tokens | Think | Correct | Runs |");
  lines.push("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |");
  rows.forEach((row, index) => {
    const latest = latestTps(results, row.model);
    const marks = [
      row.truncated > 0 ? `${row.truncated} cut off` : "",
      row.runaway > 0 ? `${row.runaway} stopped by the brake` : "",
    ].filter(Boolean);
    const tokens = row.avgTokens === null ? "-" : `${row.avgTokens}${marks.length > 0 ? ` (${marks.join(", ")})` : ""}`;
    lines.push(
      `| ${index + 1} | ${row.model} | ${row.score.toFixed(1)} | ${row.avgTps.toFixed(1)} | ${latest === null ? "-" : latest.toFixed(1)} | ${tokens} | ${percent(row.thinkShare)} | ${percent(row.accuracy)} | ${row.runs} |`,
    );
  });
  const runs = rows.reduce((sum, row) => sum + row.runs, 0);
  lines.push("", `${runs} runs across ${rows.length} models.`, "", ...EXPLANATION, "");
  return lines.join("\n");
}
