// The model benchmark: store, runner, figures and view.
export { BENCHMARK_PROMPTS } from "./prompts";
export { measureStream, type Measurement, type MeasureOptions } from "./measure";
export { latestTps, leaderboard, modelsWithoutResults, resultsOfMissingModels, type LeaderboardRow } from "./stats";
export { benchmarkMarkdown, BENCHMARK_FILE_NAME } from "./markdown";
export { useBenchmarkStore, BENCHMARK_STORE_KEY } from "./store";
export { runBenchmark, stopBenchmark, BENCHMARK_CONVERSATION_ID } from "./runner";
export { BenchmarkView } from "./BenchmarkView";
export type { BenchmarkRun, BenchmarkResults } from "./types";
