// Runs the chat export importer in its worker, or in the page when workers
// are unavailable or the worker fails to load. The worker keeps the export
// and hands the page its list; the chosen conversations are asked for whole
// when they are imported.
import { logger } from "../../bridge/logger";
import { importChatExport } from "./import_file";
import { listed, type ExportListing, type ImportedConversation, type ImportResult, type ListedConversation, type ProgressCallback } from "./types";
import type { ExportWorkerAnswer, ExportWorkerRequest } from "./worker_messages";

export type WorkerFactory = () => Worker;

const defaultFactory: WorkerFactory = () =>
  new Worker(new URL("./chatbot-export.worker.ts", import.meta.url), { type: "module", name: "chatbot-export.worker" });

const CLOSED_TEXT = "The export was let go; choose the file again.";

/** A listing over a result read in the page. */
export function listingOfResult(result: ImportResult): ExportListing {
  let open = true;
  return {
    conversations: result.conversations.map(listed),
    skipped: result.skipped,
    detectedPlatform: result.detectedPlatform,
    conversationsAt: async (indices) => {
      if (!open) throw new Error(CLOSED_TEXT);
      return indices.map((index) => {
        const conversation = result.conversations[index];
        if (!conversation) throw new Error(`The export has no conversation at position ${index}.`);
        return conversation;
      });
    },
    close: () => {
      open = false;
    },
  };
}

async function readInPage(file: File, onProgress: ProgressCallback): Promise<ExportListing> {
  return listingOfResult(await importChatExport(file, onProgress));
}

interface PendingFetch {
  received: ImportedConversation[];
  resolve(conversations: ImportedConversation[]): void;
  reject(error: Error): void;
}

/** Rejects with an Error whose message says why the file could not be read. */
export function readChatExport(file: File, onProgress: ProgressCallback, makeWorker: WorkerFactory = defaultFactory): Promise<ExportListing> {
  if (typeof Worker === "undefined") return readInPage(file, onProgress);
  let worker: Worker;
  try {
    worker = makeWorker();
  } catch (error) {
    logger.warn("[chat-import] the import worker could not start; importing in the page", { error: String(error) });
    return readInPage(file, onProgress);
  }
  return new Promise<ExportListing>((resolve, reject) => {
    let answered = false;
    let listing: ExportListing | null = null;
    let stopped: string | null = null;
    let nextAsk = 1;
    const fetches = new Map<number, PendingFetch>();
    const received: ListedConversation[] = [];

    const end = (reason: string) => {
      if (stopped !== null) return;
      stopped = reason;
      worker.terminate();
      for (const pending of fetches.values()) pending.reject(new Error(reason));
      fetches.clear();
    };

    worker.onmessage = (event: MessageEvent<ExportWorkerAnswer>) => {
      answered = true;
      const answer = event.data;
      if (answer.type === "progress") {
        onProgress(answer.progress);
      } else if (answer.type === "listed") {
        for (const conversation of answer.conversations) received.push(conversation);
      } else if (answer.type === "done") {
        if (received.length !== answer.count) {
          end(CLOSED_TEXT);
          reject(new Error(`The import worker handed over ${received.length} of ${answer.count} conversations.`));
          return;
        }
        listing = {
          conversations: received,
          skipped: answer.skipped,
          detectedPlatform: answer.detectedPlatform,
          conversationsAt: (indices) =>
            new Promise<ImportedConversation[]>((resolveFetch, rejectFetch) => {
              if (stopped !== null) {
                rejectFetch(new Error(stopped));
                return;
              }
              const ask = nextAsk++;
              fetches.set(ask, { received: [], resolve: resolveFetch, reject: rejectFetch });
              worker.postMessage({ type: "fetch", ask, indices: [...indices] } satisfies ExportWorkerRequest);
            }),
          close: () => end(CLOSED_TEXT),
        };
        resolve(listing);
      } else if (answer.type === "fetched") {
        const pending = fetches.get(answer.ask);
        if (!pending) return;
        for (const conversation of answer.conversations) pending.received.push(conversation);
        if (answer.last) {
          fetches.delete(answer.ask);
          pending.resolve(pending.received);
        }
      } else if (answer.ask !== undefined) {
        const pending = fetches.get(answer.ask);
        fetches.delete(answer.ask);
        pending?.reject(new Error(answer.message));
      } else {
        end(answer.message);
        reject(new Error(answer.message));
      }
    };
    // A worker that fails before its first answer did not load: the page does the work.
    worker.onerror = (event) => {
      const reason = event.message || "The import worker stopped.";
      if (answered) {
        end(reason);
        if (!listing) reject(new Error(reason));
        return;
      }
      end(reason);
      event.preventDefault?.();
      logger.warn("[chat-import] the import worker failed to load; importing in the page", { error: event.message });
      readInPage(file, onProgress).then(resolve, reject);
    };
    worker.postMessage({ type: "read", file } satisfies ExportWorkerRequest);
  });
}
