// The texts of the "Import from other chatbots" section.
import type { ImportProgress } from "./chat_export/types";
import type { ImportClass } from "./chat_import_plan";

export const NOTHING_FOUND_TEXT =
  "No conversations found in this file. Choose the .zip from the ChatGPT export, or the conversations.json inside it.";
export const OPEN_A_CHAT_FIRST = "Open a chat first";
export const ADD_AS_DOCUMENTS_LABEL = "Add to the open chat's documents instead";

export const plural = (count: number) => (count === 1 ? "" : "s");

export function progressText(progress: ImportProgress): string {
  if (progress.stage === "converting") return `Reading conversations: ${progress.done} of ${progress.total}`;
  if (progress.total > 1) return `Reading file ${progress.done} of ${progress.total}…`;
  return "Reading export…";
}

export function readFailureText(message: string): string {
  return `Could not read the file: ${message}`;
}

export const ROW_MARKS: Record<ImportClass, string | null> = {
  new: null,
  present: "Already imported",
  newer: "Updated since last import",
  continued: "Continued in Velto AI, imports as a separate chat",
};

export function countLine(found: number, selected: number, present: number, skipped: number): string {
  let line = `${found} conversation${plural(found)} found · ${selected} selected`;
  if (present > 0) line += ` · ${present} already imported`;
  if (skipped > 0) line += ` · ${skipped} skipped`;
  return line;
}
