// The chat export importer in a worker of its own, so a large export never
// holds up the window. The worker reads one file, lists it, and keeps it for
// the page's asks for whole conversations until the page ends the worker.
import { importChatExport } from "./import_file";
import type { ImportResult } from "./types";
import { fetchAnswers, listingAnswers, type ExportWorkerAnswer, type ExportWorkerRequest } from "./worker_messages";

const scope = self as unknown as { postMessage(answer: ExportWorkerAnswer): void; onmessage: ((event: MessageEvent<ExportWorkerRequest>) => void) | null };

let result: ImportResult | null = null;

scope.onmessage = async (event) => {
  const request = event.data;
  let answers: ExportWorkerAnswer[];
  if (request.type === "fetch") {
    answers = result
      ? fetchAnswers(result, request.ask, request.indices)
      : [{ type: "error", ask: request.ask, message: "The import worker holds no export." }];
  } else {
    try {
      result = await importChatExport(request.file, (progress) => scope.postMessage({ type: "progress", progress }));
      answers = listingAnswers(result);
    } catch (error) {
      result = null;
      answers = [{ type: "error", message: error instanceof Error ? error.message : String(error) }];
    }
  }
  for (const answer of answers) scope.postMessage(answer);
};
