// Cloud memory records and the sync bookkeeping entries (baselines, pending
// writes), with the checks every one of them passes before it is trusted.
import { isContentHash, isPlainObject, isValidMemoryId, memoryContentHash, normalizeSyncedMemory, type SyncedMemory } from "./normalize";

export interface CloudRecord {
  memory_id: string;
  revision: number;
  deleted: boolean;
  payload: object | null;
  updated_at: string;
}

/** The cloud revision last agreed with and the content hash at it (null for a deletion). */
export interface SyncMark {
  revision: number;
  hash: string | null;
}

export type SyncMarks = Record<string, SyncMark>;

export function isCloudRecord(value: unknown): value is CloudRecord {
  if (!isPlainObject(value)) return false;
  const { memory_id, revision, deleted, payload, updated_at } = value;
  if (!isValidMemoryId(memory_id) || typeof revision !== "number" || !Number.isSafeInteger(revision) || revision < 1) return false;
  if (typeof deleted !== "boolean" || typeof updated_at !== "string") return false;
  return deleted ? payload === null : isPlainObject(payload) && payload.id === memory_id;
}

/** The record's content hash, or null when it is a deletion. */
export function cloudRecordHash(record: CloudRecord): string | null {
  return record.deleted || record.payload === null ? null : memoryContentHash(record.payload);
}

/** The record with its payload normalised (null for a deletion). */
export function normalizedRecord(record: CloudRecord): CloudRecord & { payload: SyncedMemory | null } {
  return { ...record, payload: record.deleted || record.payload === null ? null : normalizeSyncedMemory(record.payload) };
}

export function isSyncMark(value: unknown, minimumRevision: number): value is SyncMark {
  if (!isPlainObject(value)) return false;
  if (Object.keys(value).some((key) => key !== "revision" && key !== "hash")) return false;
  const { revision, hash } = value;
  return (
    typeof revision === "number" &&
    Number.isSafeInteger(revision) &&
    revision >= minimumRevision &&
    (hash === null || isContentHash(hash))
  );
}

/** A map id → mark, valid only when every key and value is; null otherwise. */
export function readSyncMarks(value: unknown, minimumRevision: number): SyncMarks | null {
  if (value === undefined) return {};
  if (!isPlainObject(value)) return null;
  const marks: SyncMarks = {};
  for (const [id, mark] of Object.entries(value)) {
    if (!isValidMemoryId(id) || !isSyncMark(mark, minimumRevision)) return null;
    marks[id] = { revision: mark.revision, hash: mark.hash };
  }
  return marks;
}
