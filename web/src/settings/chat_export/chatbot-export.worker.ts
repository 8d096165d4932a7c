// The chat export importer in a worker of its own, so a large export never
// holds up the window. The worker reads one file, lists it, and keeps it for
// the page's asks for whole conversations until the page ends the worker.
import { importChatExport } from "./import_file";
import type { ImportProgress, ImportResult } from "./types";
import { fetchAnswers, listingAnswers, type ExportWorkerAnswer, type ExportWorkerRequest } from "./worker_messages";

const scope = self as unknown as { postMessage(answer: ExportWorkerAnswer): void; onmessage: ((event: MessageEvent<ExportWorkerRequest>) => void) | null };

let result: ImportResult | null = null;

// A large export converts thousands of conversations a second; the page only
// needs to hear about it a few times a second, and every message it handles
// is a render it does instead of listing the result.
const PROGRESS_GAP_MS = 100;
let lastProgress = Number.NEGATIVE_INFINITY;

function postProgress(progress: ImportProgress) {
  const now = performance.now();
  if (progress.done < progress.total && now - lastProgress < PROGRESS_GAP_MS) return;
  lastProgress = now;
  scope.postMessage({ type: "progress", progress });
}

scope.onmessage = async (event) => {
  const request = event.data;
  let answers: ExportWorkerAnswer[];
  if (request.type === "fetch") {
    answers = result
      ? fetchAnswers(result, request.ask, request.indices)
      : [{ type: "error", ask: request.ask, message: "The import worker holds no export." }];
  } else {
    try {
      lastProgress = Number.NEGATIVE_INFINITY;
      result = await importChatExport(request.file, postProgress);
      answers = listingAnswers(result);
    } catch (error) {
      result = null;
      answers = [{ type: "error", message: error instanceof Error ? error.message : String(error) }];
    }
  }
  for (const answer of answers) scope.postMessage(answer);
};
