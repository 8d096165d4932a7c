// The chat export importer in a worker of its own, so a large export never
// holds up the window. One file per message; the page ends the worker after
// the "done" or "error" answer.
import { importChatExport } from "./import_file";
import { resultAnswers, type ExportWorkerAnswer, type ExportWorkerRequest } from "./worker_messages";

const scope = self as unknown as { postMessage(answer: ExportWorkerAnswer): void; onmessage: ((event: MessageEvent<ExportWorkerRequest>) => void) | null };

scope.onmessage = async (event) => {
  let answers: ExportWorkerAnswer[];
  try {
    const result = await importChatExport(event.data.file, (progress) => scope.postMessage({ type: "progress", progress }));
    answers = resultAnswers(result);
  } catch (error) {
    answers = [{ type: "error", message: error instanceof Error ? error.message : String(error) }];
  }
  for (const answer of answers) scope.postMessage(answer);
};
