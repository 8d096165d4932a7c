// The error of every memory synchronisation step: a kind the page can react
// to and the sentence it shows.
export type MemorySyncErrorKind = "invalid" | "cancelled" | "account" | "network" | "conflict";

export class MemorySyncError extends Error {
  constructor(
    readonly kind: MemorySyncErrorKind,
    message: string,
    options?: { cause?: unknown },
  ) {
    super(message, options);
    this.name = "MemorySyncError";
  }
}

export const SYNC_TEXTS = {
  cancelled: "Memory synchronization cancelled. Some changes may already be saved.",
  accountChanged: "Memory synchronization stopped because the account changed",
  collectionChanged: "Memory synchronization stopped because the collection changed",
  timedOut: "Memory synchronization timed out",
  network: "Could not synchronize memories",
  invalidResponse: "Invalid memory synchronization response",
  invalidStored: "Invalid stored memory synchronization data",
  syncConflict: "Memory changed or was deleted. Pull before resolving the conflict.",
  legacyConflict: "Memories changed. Review the previous cloud copy again.",
  previousUnreadable: "Could not read previous cloud memories",
  alreadyRunning: "Memory synchronization is already running",
  conflictChanged: "This conflict changed. Sync again before choosing a version.",
  unexpectedContent: "Memory synchronization returned unexpected content",
  previousInvalidIds: "Previous cloud memories have invalid IDs. Export and review them before finalization.",
  previousDuplicateIds: "Previous cloud memories have duplicate IDs. Export and review them before finalization.",
  previousNotSynced: "Import and synchronize every previous memory before finalizing.",
  confirmFirst: "Confirm the reviewed legacy removal before continuing.",
} as const;

export const cancelledError = () => new MemorySyncError("cancelled", SYNC_TEXTS.cancelled);
export const accountChangedError = () => new MemorySyncError("account", SYNC_TEXTS.accountChanged);
export const invalidResponseError = () => new MemorySyncError("invalid", SYNC_TEXTS.invalidResponse);
