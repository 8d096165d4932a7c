// The benchmark view: leaderboard, export, the installed text models with
// their run buttons, and the running model's progress and stop button.
import { ArrowLeft, Square } from "lucide-react";
import { useMemo, useState } from "react";
import { isCloudModelKey, useModelStore } from "../models";
import { useUiStore } from "../stores/ui_store";
import { ModelManagerLink } from "../model_manager/ModelManagerLink";
import { StatusLine } from "../ui/StatusLine";
import { downloadText } from "../utils/download_text";
import { BENCHMARK_FILE_NAME, BENCHMARK_FILE_TYPE, benchmarkMarkdown, utcMinuteText } from "./markdown";
import { runBenchmark, stopBenchmark } from "./runner";
import { latestTps, leaderboard, modelsWithoutResults, resultsOfMissingModels } from "./stats";
import { useBenchmarkStore } from "./store";

const USEFUL_TITLE =
  "Useful throughput: the average rate multiplied by how often the answer was right. This is what the board is ordered by.";
const RAW_TITLE = "Raw average rate, correct answers and wrong ones counted alike";
const TOKENS_TITLE = "Average tokens spent per prompt, reasoning included. Fewer for the same answers is the cheaper model.";
const THINK_TITLE = "Share of the output spent on reasoning before the answer";
const CORRECT_TITLE = "How often the answer matched the expected result";
const CUT_OFF_TITLE = "Runs the token budget cut off before the model was done. Their token counts are a floor, not a measurement.";
const RAN_AWAY_TITLE =
  "Runs stopped by the emergency brake: the model kept generating far past anything the task needs, so it was aborted and counted as wrong.";

const button = "kh-control rounded-md px-2.5 py-1 text-xs disabled:opacity-40";

export function missingModelsNotice(missing: readonly string[]): string {
  const shown = missing.slice(0, 3).join(", ");
  const more = missing.length > 3 ? ` and ${missing.length - 3} more` : "";
  return missing.length === 1
    ? `1 model in this table is no longer installed: ${shown}${more}.`
    : `${missing.length} models in this table are no longer installed: ${shown}${more}.`;
}

async function runRemaining(names: readonly string[]): Promise<void> {
  for (const name of names) {
    if (!(await runBenchmark(name))) return;
  }
}

export function BenchmarkView() {
  const models = useModelStore((state) => state.models);
  const results = useBenchmarkStore((state) => state.results);
  const isRunning = useBenchmarkStore((state) => state.isRunning);
  const currentModel = useBenchmarkStore((state) => state.currentModel);
  const currentStep = useBenchmarkStore((state) => state.currentStep);
  const totalSteps = useBenchmarkStore((state) => state.totalSteps);
  const error = useBenchmarkStore((state) => state.error);
  const [confirmClear, setConfirmClear] = useState(false);

  const textModels = useMemo(() => models.filter((row) => row.type === "text" && !isCloudModelKey(row.name)), [models]);
  const names = useMemo(() => textModels.map((row) => row.name), [textModels]);
  const displayName = (name: string) => {
    const row = models.find((candidate) => candidate.name === name);
    return row?.displayName ?? row?.model ?? name;
  };
  const rows = useMemo(() => leaderboard(results), [results]);
  const remaining = modelsWithoutResults(results, names);
  const missing = resultsOfMissingModels(results, names);
  const best = rows.length > 0 ? Math.max(...rows.map((row) => row.score)) : 0;
  const totalRuns = rows.reduce((sum, row) => sum + row.runs, 0);

  const exportTable = () =>
    downloadText(benchmarkMarkdown(results, utcMinuteText(new Date())), BENCHMARK_FILE_NAME, BENCHMARK_FILE_TYPE);
  const clearAll = () => {
    if (!confirmClear) {
      setConfirmClear(true);
      return;
    }
    setConfirmClear(false);
    useBenchmarkStore.getState().clearResults();
  };

  return (
    <div data-kh-view="BenchmarkView" className="flex h-full flex-col overflow-y-auto p-6">
      <div className="mb-4 flex flex-wrap items-center gap-2">
        <button
          type="button"
          className="kh-control kh-control--icon"
          aria-label="Back to the model manager"
          title="Back to the model manager"
          onClick={() => useUiStore.getState().setView("models")}
        >
          <ArrowLeft size={16} />
        </button>
        <h1 className="mr-auto text-lg font-semibold">Benchmark</h1>
        {remaining.length > 0 && (
          <button
            type="button"
            className={button}
            disabled={isRunning}
            title={`Benchmark the ${remaining.length} model(s) with no result yet, one after another`}
            onClick={() => void runRemaining(remaining)}
          >
            {`Benchmark ${remaining.length} remaining`}
          </button>
        )}
        <button type="button" className={button} disabled={rows.length === 0} title="Download the table as Markdown" onClick={exportTable}>
          Export
        </button>
        <button
          type="button"
          className={button}
          disabled={rows.length === 0}
          title="Delete every recorded benchmark run"
          onClick={clearAll}
          onMouseLeave={() => setConfirmClear(false)}
          onBlur={() => setConfirmClear(false)}
        >
          {confirmClear ? "Confirm" : "Clear all"}
        </button>
      </div>

      {error && (
        <StatusLine tone="fehler" message={error} className="mb-3" onDismiss={() => useBenchmarkStore.getState().setError(null)} />
      )}

      {missing.length > 0 && (
        <div data-kh-benchmark-missing className="mb-4 flex items-center gap-3 rounded-md border border-amber-500/30 px-3 py-2 text-xs">
          <span className="flex-1">{missingModelsNotice(missing)}</span>
          <button type="button" className={button} onClick={() => useBenchmarkStore.getState().pruneMissing(names)}>
            Remove them
          </button>
        </div>
      )}

      {rows.length > 0 && (
        <section className="mb-6" aria-label="Leaderboard">
          <h2 className="mb-2 text-sm font-semibold">Leaderboard</h2>
          <ol className="space-y-2">
            {rows.map((row, index) => (
              <li key={row.model} data-kh-benchmark-row={row.model} className="rounded-md border border-white/5 px-3 py-2 text-xs">
                <div className="flex flex-wrap items-baseline gap-2">
                  <span className="w-5 text-neutral-400">{index + 1}</span>
                  <span className="mr-auto font-medium">{displayName(row.model)}</span>
                  <span title={USEFUL_TITLE}>{`${row.score.toFixed(1)} t/s useful`}</span>
                  {row.avgTps !== row.score && <span title={RAW_TITLE} className="text-neutral-400">{`(${row.avgTps.toFixed(1)} raw)`}</span>}
                </div>
                <div className="my-1 h-1.5 rounded bg-white/5">
                  <div className="h-full rounded bg-kh-accent" style={{ width: `${best > 0 ? (row.score / best) * 100 : 0}%` }} />
                </div>
                <div className="flex flex-wrap gap-3 text-neutral-400">
                  {row.avgTokens !== null && <span title={TOKENS_TITLE}>{`${row.avgTokens} tok`}</span>}
                  {row.thinkShare !== null && row.thinkShare > 0 && (
                    <span title={THINK_TITLE}>{`${Math.round(row.thinkShare * 100)}% think`}</span>
                  )}
                  {row.accuracy !== null && <span title={CORRECT_TITLE}>{`${Math.round(row.accuracy * 100)}% correct`}</span>}
                  {row.truncated > 0 && <span title={CUT_OFF_TITLE}>{`${row.truncated} cut off`}</span>}
                  {row.runaway > 0 && <span title={RAN_AWAY_TITLE}>{`${row.runaway} ran away`}</span>}
                </div>
              </li>
            ))}
          </ol>
          <p className="mt-2 text-xs text-neutral-400">
            {`${totalRuns} total runs across ${rows.length} models. Ordered by average tokens per second multiplied by how often the answer was right, so a fast model that answers wrong does not outrank a slower one that answers correctly.`}
          </p>
        </section>
      )}

      <section aria-label="Text models">
        <h2 className="mb-2 text-sm font-semibold">{`${textModels.length} Text Models`}</h2>
        {textModels.length === 0 ? (
          <p className="text-xs text-neutral-400">
            No text models installed. Pull a model from the Model Manager first.{" "}
            <ModelManagerLink text="No text models installed. Pull a model from the Model Manager first." />
          </p>
        ) : (
          <ul className="space-y-1">
            {textModels.map((row) => {
              const latest = latestTps(results, row.name);
              const running = isRunning && currentModel === row.name;
              return (
                <li key={row.name} data-kh-benchmark-model={row.name} className="flex items-center gap-3 rounded-md px-3 py-1.5 text-xs hover:bg-white/5">
                  <span className="mr-auto">{row.displayName ?? row.model}</span>
                  {latest !== null && <span title="Most recent benchmark run">{`${latest.toFixed(1)} t/s`}</span>}
                  {running ? (
                    <button type="button" className={button} aria-label="Stop benchmark" title="Stop benchmark" onClick={stopBenchmark}>
                      <Square size={10} className="mr-1 inline" />
                      {`${currentStep}/${totalSteps}`}
                    </button>
                  ) : (
                    <button type="button" className={button} disabled={isRunning} onClick={() => void runBenchmark(row.name)}>
                      Run Benchmark
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}
