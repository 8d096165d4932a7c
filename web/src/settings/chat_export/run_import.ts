// Runs the chat export importer in its worker, or in the page when workers
// are unavailable or the worker fails to load.
import { logger } from "../../bridge/logger";
import { importChatExport } from "./import_file";
import type { ImportedConversation, ImportResult, ProgressCallback } from "./types";
import type { ExportWorkerAnswer, ExportWorkerRequest } from "./worker_messages";

export type WorkerFactory = () => Worker;

const defaultFactory: WorkerFactory = () =>
  new Worker(new URL("./chatbot-export.worker.ts", import.meta.url), { type: "module", name: "chatbot-export.worker" });

/** Rejects with an Error whose message says why the file could not be read. */
export function readChatExport(file: File, onProgress: ProgressCallback, makeWorker: WorkerFactory = defaultFactory): Promise<ImportResult> {
  if (typeof Worker === "undefined") return importChatExport(file, onProgress);
  let worker: Worker;
  try {
    worker = makeWorker();
  } catch (error) {
    logger.warn("[chat-import] the import worker could not start; importing in the page", { error: String(error) });
    return importChatExport(file, onProgress);
  }
  return new Promise<ImportResult>((resolve, reject) => {
    let answered = false;
    const received: ImportedConversation[] = [];
    const finish = () => worker.terminate();
    worker.onmessage = (event: MessageEvent<ExportWorkerAnswer>) => {
      answered = true;
      const answer = event.data;
      if (answer.type === "progress") {
        onProgress(answer.progress);
      } else if (answer.type === "conversations") {
        for (const conversation of answer.conversations) received.push(conversation);
      } else if (answer.type === "done") {
        finish();
        if (received.length !== answer.count) {
          reject(new Error(`The import worker handed over ${received.length} of ${answer.count} conversations.`));
          return;
        }
        resolve({ conversations: received, skipped: answer.skipped, detectedPlatform: answer.detectedPlatform });
      } else {
        finish();
        reject(new Error(answer.message));
      }
    };
    // A worker that fails before its first answer did not load: the page does the work.
    worker.onerror = (event) => {
      finish();
      if (answered) {
        reject(new Error(event.message || "The import worker stopped."));
        return;
      }
      event.preventDefault?.();
      logger.warn("[chat-import] the import worker failed to load; importing in the page", { error: event.message });
      importChatExport(file, onProgress).then(resolve, reject);
    };
    worker.postMessage({ file } satisfies ExportWorkerRequest);
  });
}
