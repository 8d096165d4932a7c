// The sentences the Memory section shows for a finished or failed sync run.
import { MemorySyncError, SYNC_TEXTS } from "./errors";
import type { SyncResult } from "./run";

export const SYNC_GENERAL_FAILURE_TEXT =
  "Could not complete memory synchronization. Check this account and try again. Some changes may already be saved.";

// Failures the page shows as they are; every other one gets the general text.
const SHOWN_AS_THEY_ARE: readonly string[] = [
  SYNC_TEXTS.conflictChanged,
  SYNC_TEXTS.cancelled,
  SYNC_TEXTS.legacyConflict,
  SYNC_TEXTS.previousNotSynced,
];

export function syncResultText(result: Pick<SyncResult, "uploaded" | "downloaded" | "conflicts" | "omittedSensitive">): string {
  let text = `Synced ${result.uploaded} uploads and ${result.downloaded} downloads. ${result.conflicts.length} conflicting memories left unchanged.`;
  const held = result.omittedSensitive;
  if (held > 0) text += ` ${held} sensitive ${held === 1 ? "memory was" : "memories were"} left out (not uploaded).`;
  return text;
}

export function syncFailureText(error: unknown): string {
  if (error instanceof MemorySyncError && SHOWN_AS_THEY_ARE.includes(error.message)) return error.message;
  return SYNC_GENERAL_FAILURE_TEXT;
}
