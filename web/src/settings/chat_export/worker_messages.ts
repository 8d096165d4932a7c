// The messages between the page and the chat export worker.
import type { ImportProgress, ImportResult } from "./types";

export interface ExportWorkerRequest {
  file: File;
}

export type ExportWorkerAnswer =
  | { type: "progress"; progress: ImportProgress }
  | { type: "done"; result: ImportResult }
  | { type: "error"; message: string };
