// A sync run of one account collection: pull the cloud's records, settle the
// writes an interrupted run left pending, reconcile, store the downloads,
// then upload one by one with crash-safe bookkeeping, and hand back the
// conflicts for the user to choose. The run stops instead of overwriting
// anything the user changed while it waited for the cloud.
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { confirmSavedMemories } from "../memory_storage";
import { useMemoryStore } from "../memory_store";
import type { MemoryEntry } from "../types";
import { cancelledError, MemorySyncError, SYNC_TEXTS } from "./errors";
import { runCloudExchange } from "./exchange";
import { INVALID_MEMORY_DATA_TEXT, memoryContentHash, normalizeSyncedMemory, type SyncedMemory } from "./normalize";
import { cloudRecordHash, readSyncMarks, type CloudRecord, type SyncMark, type SyncMarks } from "./records";
import { reconcileMemories, type ConflictReason, type SyncPlan } from "./reconcile";

export interface ConflictToken {
  owner: string;
  collectionRevision: number;
  id: string;
  remoteRevision: number;
  remoteHash: string | null;
  localHash: string;
}

export interface ConflictChoice {
  token: ConflictToken;
  choice: "local" | "cloud";
}

export interface SyncConflict {
  id: string;
  reason: ConflictReason;
  review: { token: ConflictToken; cloud: SyncedMemory } | null;
}

export interface SyncResult {
  downloaded: number;
  uploaded: number;
  removed: number;
  conflicts: SyncConflict[];
  omittedSensitive: number;
}

let running = false;

/** Whether a run is going in this page. */
export function isMemorySyncRunning(): boolean {
  return running;
}

const collectionChanged = () => new MemorySyncError("account", SYNC_TEXTS.collectionChanged);
const conflictChanged = () => new MemorySyncError("conflict", SYNC_TEXTS.conflictChanged);

function withoutIds<T>(map: Record<string, T>, ids: Set<string>): Record<string, T> {
  return Object.fromEntries(Object.entries(map).filter(([id]) => !ids.has(id)));
}

function planOf(entries: MemoryEntry[], baselines: SyncMarks, records: CloudRecord[]): SyncPlan {
  try {
    return reconcileMemories(entries, baselines, records);
  } catch {
    throw new MemorySyncError("invalid", INVALID_MEMORY_DATA_TEXT);
  }
}

function localHashOf(entry: MemoryEntry): string {
  try {
    return memoryContentHash(entry);
  } catch {
    throw new MemorySyncError("invalid", INVALID_MEMORY_DATA_TEXT);
  }
}

export async function runMemorySync(
  owner: string,
  allowSensitive: boolean,
  choice: ConflictChoice | null,
  signal?: AbortSignal,
): Promise<SyncResult> {
  if (running) throw new MemorySyncError("invalid", SYNC_TEXTS.alreadyRunning);
  running = true;
  try {
    return await syncOnce(owner, allowSensitive, choice, signal);
  } finally {
    running = false;
  }
}

async function syncOnce(owner: string, allowSensitive: boolean, choice: ConflictChoice | null, signal?: AbortSignal): Promise<SyncResult> {
  const store = useMemoryStore;
  const first = store.getState();
  let snapshot = {
    entries: first.entries,
    baselines: first.memorySyncBaselines,
    pending: first.memorySyncPending,
    revision: first.memoryCollectionRevision,
  };
  if (
    choice &&
    (choice.token.owner !== owner ||
      choice.token.collectionRevision !== snapshot.revision ||
      (choice.choice !== "local" && choice.choice !== "cloud"))
  ) {
    throw conflictChanged();
  }

  const collectionTest = () => {
    if (signal?.aborted) throw cancelledError();
    const account = useCloudAccountStore.getState();
    const state = store.getState();
    if (
      account.status !== "signed-in" ||
      account.user?.id !== owner ||
      state.activeMemoryOwner !== owner ||
      state.memoryCollectionRevision !== snapshot.revision ||
      state.entries !== snapshot.entries ||
      state.memorySyncBaselines !== snapshot.baselines ||
      state.memorySyncPending !== snapshot.pending
    ) {
      throw collectionChanged();
    }
  };
  collectionTest();

  const storedBaselines = readSyncMarks(snapshot.baselines[owner], 1);
  const storedPending = readSyncMarks(snapshot.pending[owner], 0);
  if (!storedBaselines || !storedPending) throw new MemorySyncError("invalid", SYNC_TEXTS.invalidStored);

  // Writes the collection and the owner's bookkeeping in one update; the
  // snapshot follows, so the collection test keeps passing for our own writes.
  const commit = (entries: MemoryEntry[], baselines: SyncMarks, pending: SyncMarks) => {
    const state = store.getState();
    const memorySyncBaselines = { ...state.memorySyncBaselines, [owner]: { ...baselines } };
    const memorySyncPending = { ...state.memorySyncPending, [owner]: { ...pending } };
    store.setState({ entries, memorySyncBaselines, memorySyncPending });
    snapshot = { ...snapshot, entries, baselines: memorySyncBaselines, pending: memorySyncPending };
  };

  return runCloudExchange(owner, signal, async (exchange) => {
    const test = () => {
      exchange.check();
      collectionTest();
    };
    const step = async <T>(work: () => Promise<T>): Promise<T> => {
      test();
      const value = await exchange.step(work);
      test();
      return value;
    };
    const confirm = () => step(() => confirmSavedMemories(test));

    await confirm();
    const records = await step(() => exchange.pullAll());
    const cloud = new Map(records.map((record) => [record.memory_id, record]));
    const baselines: SyncMarks = { ...storedBaselines };
    const pending: SyncMarks = { ...storedPending };

    // Writes an earlier run sent without learning the answer.
    const localIds = new Set(snapshot.entries.map((entry) => entry.id));
    const deletions: Array<{ id: string; expectedRevision: number }> = [];
    for (const [id, mark] of Object.entries(storedPending)) {
      const record = cloud.get(id);
      if ((mark.hash === null || !localIds.has(id)) && !record?.deleted) {
        deletions.push({ id, expectedRevision: record?.revision ?? 0 });
      } else if (record && !record.deleted && record.revision === mark.revision + 1 && cloudRecordHash(record) === mark.hash) {
        baselines[id] = { revision: record.revision, hash: mark.hash };
        delete pending[id];
      }
    }
    const deleting = new Set(deletions.map((deletion) => deletion.id));

    const plan = planOf(
      snapshot.entries.filter((entry) => !deleting.has(entry.id)),
      withoutIds(baselines, deleting),
      records.filter((record) => !deleting.has(record.memory_id)),
    );

    if (choice) {
      const { token } = choice;
      const at = plan.conflicts.findIndex((conflict) => conflict.id === token.id && conflict.reason === "both-edited");
      const local = snapshot.entries.find((entry) => entry.id === token.id);
      const record = cloud.get(token.id);
      if (
        at < 0 ||
        !local ||
        !record ||
        record.deleted ||
        record.revision !== token.remoteRevision ||
        cloudRecordHash(record) !== token.remoteHash ||
        localHashOf(local) !== token.localHash
      ) {
        throw conflictChanged();
      }
      if (choice.choice === "local") {
        plan.push.push({ id: token.id, expectedRevision: record.revision, payload: normalizeSyncedMemory(local) });
      } else {
        plan.pull.push({ memory: normalizeSyncedMemory(record.payload), baseline: { revision: record.revision, hash: token.remoteHash } });
      }
      plan.conflicts.splice(at, 1);
    }

    let omittedSensitive = 0;
    const uploads = [
      ...plan.push,
      ...deletions.map((deletion) => ({ ...deletion, payload: null as SyncedMemory | null })),
    ].filter((push) => {
      if (allowSensitive || push.payload?.sensitive !== true) return true;
      omittedSensitive += 1;
      return false;
    });

    // Downloads first: stored and confirmed before anything is written to the cloud.
    const dropped = new Set([...plan.remove.map((removal) => removal.id), ...deleting, ...plan.pull.map((pull) => pull.memory.id)]);
    const changesEntries = plan.pull.length > 0 || snapshot.entries.some((entry) => dropped.has(entry.id));
    const entries = changesEntries
      ? [...snapshot.entries.filter((entry) => !dropped.has(entry.id)), ...plan.pull.map((pull) => pull.memory as MemoryEntry)]
      : snapshot.entries;
    const agreed: Array<{ id: string; baseline: SyncMark }> = [
      ...plan.pull.map((pull) => ({ id: pull.memory.id, baseline: pull.baseline })),
      ...plan.remove,
      ...plan.acknowledge,
    ];
    for (const { id, baseline } of agreed) {
      baselines[id] = baseline;
      delete pending[id];
    }
    test();
    commit(entries, baselines, pending);
    await confirm();

    let uploaded = 0;
    for (const upload of uploads) {
      const hash = upload.payload ? localHashOf(upload.payload) : null;
      pending[upload.id] = { revision: upload.expectedRevision, hash };
      test();
      commit(snapshot.entries, baselines, pending);
      await confirm();
      const record = await step(() => exchange.write(upload.id, upload.expectedRevision, upload.payload));
      let returned: string | null;
      try {
        returned = cloudRecordHash(record);
      } catch {
        returned = "";
      }
      if (returned !== hash) throw new MemorySyncError("invalid", SYNC_TEXTS.unexpectedContent);
      baselines[upload.id] = { revision: record.revision, hash };
      delete pending[upload.id];
      test();
      commit(snapshot.entries, baselines, pending);
      await confirm();
      uploaded += 1;
    }

    const conflicts: SyncConflict[] = plan.conflicts.map((conflict) => {
      const local = snapshot.entries.find((entry) => entry.id === conflict.id);
      const record = cloud.get(conflict.id);
      if (conflict.reason !== "both-edited" || !local || !record || record.deleted) return { ...conflict, review: null };
      return {
        ...conflict,
        review: {
          token: {
            owner,
            collectionRevision: snapshot.revision,
            id: conflict.id,
            remoteRevision: record.revision,
            remoteHash: cloudRecordHash(record),
            localHash: localHashOf(local),
          },
          cloud: normalizeSyncedMemory(record.payload),
        },
      };
    });
    return { downloaded: plan.pull.length, uploaded, removed: plan.remove.length, conflicts, omittedSensitive };
  });
}
