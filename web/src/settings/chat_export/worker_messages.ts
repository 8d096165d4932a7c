// The messages between the page and the chat export worker. The worker reads
// the export once and keeps it: the page first gets the list (every
// conversation without its messages), then asks for the chosen conversations
// whole. Both come in messages of at most `CONVERSATIONS_PER_MESSAGE`, so
// that no single message takes the page long to receive.
import type { ImportedConversation, ImportProgress, ImportResult, ListedConversation } from "./types";
import { listed } from "./types";

export const CONVERSATIONS_PER_MESSAGE = 250;

export type ExportWorkerRequest =
  | { type: "read"; file: File }
  /** The conversations at these list positions; answered under the same `ask`. */
  | { type: "fetch"; ask: number; indices: number[] };

export type ExportWorkerAnswer =
  | { type: "progress"; progress: ImportProgress }
  | { type: "listed"; conversations: ListedConversation[] }
  | { type: "done"; skipped: number; detectedPlatform: ImportResult["detectedPlatform"]; count: number }
  | { type: "fetched"; ask: number; conversations: ImportedConversation[]; last: boolean }
  | { type: "error"; message: string; ask?: number };

function pieces<T>(items: readonly T[], perMessage: number): T[][] {
  const out: T[][] = [];
  for (let start = 0; start < items.length; start += perMessage) out.push(items.slice(start, start + perMessage));
  return out;
}

/** The answers that list `result`, in order. */
export function listingAnswers(result: ImportResult, perMessage = CONVERSATIONS_PER_MESSAGE): ExportWorkerAnswer[] {
  const answers: ExportWorkerAnswer[] = pieces(result.conversations, perMessage).map((piece) => ({
    type: "listed",
    conversations: piece.map(listed),
  }));
  answers.push({ type: "done", skipped: result.skipped, detectedPlatform: result.detectedPlatform, count: result.conversations.length });
  return answers;
}

/** The answers to one fetch: the conversations in pieces, the last one marked (one empty piece when none were asked for). */
export function fetchAnswers(
  result: ImportResult,
  ask: number,
  indices: readonly number[],
  perMessage = CONVERSATIONS_PER_MESSAGE,
): ExportWorkerAnswer[] {
  const missing = indices.find((index) => !Number.isInteger(index) || index < 0 || index >= result.conversations.length);
  if (missing !== undefined) return [{ type: "error", ask, message: `The export has no conversation at position ${missing}.` }];
  const chosen = pieces(
    indices.map((index) => result.conversations[index]),
    perMessage,
  );
  if (chosen.length === 0) chosen.push([]);
  return chosen.map((conversations, at) => ({ type: "fetched", ask, conversations, last: at === chosen.length - 1 }));
}
