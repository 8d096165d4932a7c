// The one-time retirement of the previous cloud copy that older versions kept
// in the hosted database: a review that shows it beside what is synchronised
// now, and the finalisation that removes it once the user confirmed.
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { confirmSavedMemories } from "../memory_storage";
import { useMemoryStore } from "../memory_store";
import type { MemoryEntry } from "../types";
import { MemorySyncError, SYNC_TEXTS } from "./errors";
import { runCloudExchange } from "./exchange";
import { isPlainObject, isValidMemoryId } from "./normalize";
import { normalizedRecord, type CloudRecord } from "./records";

export interface LegacyReview {
  owner: string;
  collectionRevision: number;
  entries: MemoryEntry[];
  previous: Array<Record<string, unknown>>;
  current: CloudRecord[];
}

type Snapshot = Pick<LegacyReview, "owner" | "collectionRevision" | "entries">;

function snapshotTest(snapshot: Snapshot): void {
  const account = useCloudAccountStore.getState();
  const state = useMemoryStore.getState();
  if (
    account.status !== "signed-in" ||
    account.user?.id !== snapshot.owner ||
    state.activeMemoryOwner !== snapshot.owner ||
    state.memoryCollectionRevision !== snapshot.collectionRevision ||
    state.entries !== snapshot.entries
  ) {
    throw new MemorySyncError("conflict", SYNC_TEXTS.legacyConflict);
  }
}

export async function reviewLegacyMemories(owner: string, signal?: AbortSignal): Promise<LegacyReview> {
  const state = useMemoryStore.getState();
  const snapshot: Snapshot = { owner, collectionRevision: state.memoryCollectionRevision, entries: state.entries };
  snapshotTest(snapshot);
  return runCloudExchange(owner, signal, async (exchange) => {
    const test = () => {
      exchange.check();
      snapshotTest(snapshot);
    };
    const step = async <T>(work: () => Promise<T>): Promise<T> => {
      const value = await exchange.step(work);
      test();
      return value;
    };
    await step(() => confirmSavedMemories(test));
    const previous = await step(() => exchange.readPrevious());
    const ids = new Set<string>();
    for (const memory of previous) {
      if (!isPlainObject(memory) || !isValidMemoryId(memory.id)) throw new MemorySyncError("invalid", SYNC_TEXTS.previousInvalidIds);
      if (ids.has(memory.id)) throw new MemorySyncError("invalid", SYNC_TEXTS.previousDuplicateIds);
      ids.add(memory.id);
    }
    const records = await step(() => exchange.pullAll());
    const byId = new Map(records.map((record) => [record.memory_id, record]));
    const current: CloudRecord[] = [];
    for (const id of ids) {
      const record = byId.get(id);
      if (!record) throw new MemorySyncError("conflict", SYNC_TEXTS.previousNotSynced);
      current.push(normalizedRecord(record));
    }
    return { ...snapshot, previous: previous as Array<Record<string, unknown>>, current };
  });
}

export async function finalizeLegacyMemories(review: LegacyReview, confirmed: boolean, signal?: AbortSignal): Promise<void> {
  if (!confirmed) throw new MemorySyncError("conflict", SYNC_TEXTS.confirmFirst);
  snapshotTest(review);
  await runCloudExchange(review.owner, signal, async (exchange) => {
    const test = () => {
      exchange.check();
      snapshotTest(review);
    };
    test();
    const revisions = Object.fromEntries(review.current.map((record) => [record.memory_id, record.revision]));
    await exchange.step(() => exchange.finalizePrevious(review.previous, revisions));
    test();
  });
}
