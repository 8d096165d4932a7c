// The messages between the page and the chat export worker. The result comes
// in pieces: the conversations in messages of at most `CONVERSATIONS_PER_MESSAGE`,
// then "done" with the rest of the result, so that no single message takes
// the page long to receive.
import type { ImportedConversation, ImportProgress, ImportResult } from "./types";

export const CONVERSATIONS_PER_MESSAGE = 250;

export interface ExportWorkerRequest {
  file: File;
}

export type ExportWorkerAnswer =
  | { type: "progress"; progress: ImportProgress }
  | { type: "conversations"; conversations: ImportedConversation[] }
  | { type: "done"; skipped: number; detectedPlatform: ImportResult["detectedPlatform"]; count: number }
  | { type: "error"; message: string };

/** The answers that hand `result` over, in order. */
export function resultAnswers(result: ImportResult, perMessage = CONVERSATIONS_PER_MESSAGE): ExportWorkerAnswer[] {
  const answers: ExportWorkerAnswer[] = [];
  for (let start = 0; start < result.conversations.length; start += perMessage) {
    answers.push({ type: "conversations", conversations: result.conversations.slice(start, start + perMessage) });
  }
  answers.push({ type: "done", skipped: result.skipped, detectedPlatform: result.detectedPlatform, count: result.conversations.length });
  return answers;
}
