// The texts of the list strip: what the list will do, what it costs on the
// cloud, and where a running list is.
import type { BatchRun } from "../create_store";
import { LIST_LIMIT } from "./accept_files";

const grouped = (n: number) => n.toLocaleString("en-US");

export function listLine(count: number, resultsPerRun = 1): string {
  const run = resultsPerRun > 1 ? `run, ${resultsPerRun} results each` : "run";
  return `${count} images. Each one gets the same ${run}, one after the other.${count >= LIST_LIMIT ? " That is the most one list takes." : ""}`;
}

/** The price line on the cloud lane, or null without a price per image. */
export function listCostLine(cost: number | null | undefined, count: number, credits: number | null | undefined): string | null {
  if (typeof cost !== "number" || !Number.isFinite(cost) || cost <= 0) return null;
  let line = `${grouped(cost)} credits per image, ${grouped(cost * count)} credits for all ${count}.`;
  if (typeof credits === "number" && Number.isFinite(credits)) {
    const affordable = Math.max(0, Math.min(count, Math.floor(credits / cost)));
    if (affordable < count) line += ` Your Velta-Cores cover ${affordable} of them. The rest will not run and is not charged.`;
  }
  return line;
}

export interface RunLines {
  position: string;
  name: string;
  counts: string;
}

export function runLines(run: BatchRun): RunLines {
  const done = run.statuses.filter((s) => s === "done").length;
  const failed = run.statuses.filter((s) => s === "failed").length;
  return {
    position: `Image ${run.index + 1} of ${run.statuses.length}`,
    name: run.names[run.index] ?? "",
    counts: `${done} done${failed ? `, ${failed} failed` : ""}. Cancel stops the rest.`,
  };
}
