// The three-way comparison of the local entries, the last agreed baselines
// and the cloud records that decides what a sync run pulls, removes, pushes,
// acknowledges or leaves to the user.
import { INVALID_MEMORY_DATA_TEXT, memoryContentHash, normalizeSyncedMemory, isValidMemoryId, type SyncedMemory } from "./normalize";
import { cloudRecordHash, isCloudRecord, readSyncMarks, type CloudRecord, type SyncMark, type SyncMarks } from "./records";

export type ConflictReason = "missing-remote" | "deleted-baseline" | "both-edited";

export interface SyncPlan {
  pull: Array<{ memory: SyncedMemory; baseline: SyncMark }>;
  remove: Array<{ id: string; baseline: SyncMark }>;
  push: Array<{ id: string; expectedRevision: number; payload: SyncedMemory | null }>;
  acknowledge: Array<{ id: string; baseline: SyncMark }>;
  conflicts: Array<{ id: string; reason: ConflictReason }>;
}

function invalid(): never {
  throw new Error(INVALID_MEMORY_DATA_TEXT);
}

export function reconcileMemories(entries: readonly unknown[], baselines: unknown, records: readonly unknown[]): SyncPlan {
  const local = new Map<string, SyncedMemory>();
  for (const entry of entries) {
    const memory = normalizeSyncedMemory(entry);
    if (local.has(memory.id)) invalid();
    local.set(memory.id, memory);
  }
  const marks: SyncMarks = readSyncMarks(baselines ?? {}, 1) ?? invalid();
  const cloud = new Map<string, { record: CloudRecord; hash: string | null }>();
  for (const record of records) {
    if (!isCloudRecord(record) || cloud.has(record.memory_id)) invalid();
    const hash = cloudRecordHash(record);
    const mark = marks[record.memory_id];
    if (mark && (record.revision < mark.revision || (record.revision === mark.revision && hash !== mark.hash))) invalid();
    cloud.set(record.memory_id, { record, hash });
  }

  const plan: SyncPlan = { pull: [], remove: [], push: [], acknowledge: [], conflicts: [] };
  const ids = new Set<string>([...local.keys(), ...Object.keys(marks), ...cloud.keys()]);
  for (const id of ids) {
    if (!isValidMemoryId(id)) invalid();
    const mine = local.get(id);
    const base = marks[id];
    const remote = cloud.get(id);
    if (!remote) {
      if (base) plan.conflicts.push({ id, reason: "missing-remote" });
      else if (mine) plan.push.push({ id, expectedRevision: 0, payload: mine });
      continue;
    }
    const { record, hash } = remote;
    if (record.deleted) {
      plan.remove.push({ id, baseline: { revision: record.revision, hash: null } });
      continue;
    }
    if (base && base.hash === null) {
      plan.conflicts.push({ id, reason: "deleted-baseline" });
      continue;
    }
    const agreed = { revision: record.revision, hash };
    if (mine) {
      const mineHash = memoryContentHash(mine);
      if (mineHash === hash) plan.acknowledge.push({ id, baseline: agreed });
      else if (base && mineHash === base.hash) plan.pull.push({ memory: normalizeSyncedMemory(record.payload), baseline: agreed });
      else if (base && hash === base.hash) plan.push.push({ id, expectedRevision: record.revision, payload: mine });
      else plan.conflicts.push({ id, reason: "both-edited" });
    } else if (base) {
      plan.push.push({ id, expectedRevision: record.revision, payload: null });
    } else {
      plan.pull.push({ memory: normalizeSyncedMemory(record.payload), baseline: agreed });
    }
  }
  return plan;
}
