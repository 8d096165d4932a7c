// The sentences that close a list run: how many are done, what failed, and
// why it stopped early.
import { REPEAT_LIMIT, type BatchOutcome } from "./batch_runner";

export const LEFT_READY_TEXT = "What is left stays ready, hit Create to run it.";

function sentence(text: string): string {
  const trimmed = text.trim();
  return /[.!?…]$/.test(trimmed) ? trimmed : trimmed + ".";
}

function theRest(left: number): string {
  return left === 1 ? "The last image was" : `The other ${left} were`;
}

function stopSentence(outcome: BatchOutcome): string | null {
  const rest = theRest(outcome.left);
  const detail = outcome.stopDetail ? sentence(outcome.stopDetail) : "";
  switch (outcome.stop) {
    case "cancelled":
      return outcome.left > 0 ? `Stopped. ${rest} not started.` : "Stopped.";
    case "credits":
      return `There were not enough Velta-Cores to go on. ${rest} not started and nothing was charged for them.`;
    case "price":
    case "auth":
    case "throttle":
      return detail ? `${detail} ${rest} not started.` : `${rest} not started.`;
    case "changed":
      return `Stopped because the tab or the mode changed. ${rest} not started.`;
    case "repeated": {
      const lower = rest.replace(/^The/, "the");
      return `The same error came back ${REPEAT_LIMIT} times, so ${lower} not started. Error: ${detail || "unknown"}`;
    }
    default:
      return null;
  }
}

/** The summary of a list run, or null when it ran through without a failure or a note. */
export function batchSummary(outcome: BatchOutcome): string | null {
  if (!outcome.stop && !outcome.failed.length && !outcome.notes.length) return null;
  const parts = [`${outcome.done} of ${outcome.total} images are done.`];
  const failures = outcome.failed.length;
  if (failures) {
    const names = outcome.failed.slice(0, 5).map((f) => f.name).join(", ");
    parts.push(`${failures} failed: ${names}${failures > 5 ? ` and ${failures - 5} more` : ""}.`);
    if (outcome.stop !== "repeated") parts.push(`${failures === 1 ? "Error" : "First error"}: ${sentence(outcome.failed[0]!.error)}`);
  }
  if (outcome.notes.length) parts.push(`${outcome.notes[0]!.name}: ${sentence(outcome.notes[0]!.error)}`);
  const stop = stopSentence(outcome);
  if (stop) parts.push(stop);
  if (outcome.pending.length) parts.push(LEFT_READY_TEXT);
  return parts.join(" ");
}
