// The normalised form of a memory that travels to and from the cloud, and its
// content hash: both devices must hash the same fields in the same order, so
// the form is strict and its field order fixed.
import { Sha256 } from "../../attachments/sha256";
import { MEMORY_SOURCE_KINDS, MEMORY_TYPES, type MemoryEntry } from "../types";

export const INVALID_MEMORY_DATA_TEXT = "Invalid synchronized memory data";
export const MAX_MEMORY_PAYLOAD_BYTES = 32_768;
export const MAX_ID_LENGTH = 128;

const ALLOWED_KEYS = new Set([
  "id", "type", "title", "description", "content", "tags", "source", "createdAt", "updatedAt",
  "sensitive", "scope", "sourceKind", "confirmedAt", "stale", "supersededBy", "supersedesId", "validFrom",
]);

export type SyncedMemory = MemoryEntry & { sensitive: boolean; stale: boolean };

function invalid(): never {
  throw new Error(INVALID_MEMORY_DATA_TEXT);
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** 1 to 128 characters with no white space at either end. */
export function isValidMemoryId(value: unknown): value is string {
  return typeof value === "string" && value.length >= 1 && value.length <= MAX_ID_LENGTH && value === value.trim();
}

function isTime(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

function text(value: unknown, limit: number): string {
  if (typeof value !== "string" || value.length > limit) invalid();
  return value;
}

export function utf8Length(textValue: string): number {
  return new TextEncoder().encode(textValue).length;
}

/** The entry in its synchronised form, or the invalid-data error. */
export function normalizeSyncedMemory(value: unknown): SyncedMemory {
  if (!isPlainObject(value)) invalid();
  const present = (key: string) => value[key] !== undefined;
  for (const key of Object.keys(value)) if (!ALLOWED_KEYS.has(key) && value[key] !== undefined) invalid();
  if (!isValidMemoryId(value.id)) invalid();
  if (typeof value.type !== "string" || !(MEMORY_TYPES as readonly string[]).includes(value.type)) invalid();
  const content = text(value.content, 16_000);
  if (!content.trim()) invalid();
  if (!Array.isArray(value.tags) || value.tags.length > 50) invalid();
  const tags = value.tags.map((tag) => text(tag, 100));
  if (!isTime(value.createdAt) || !isTime(value.updatedAt)) invalid();
  for (const key of ["sensitive", "stale"]) if (present(key) && typeof value[key] !== "boolean") invalid();
  for (const key of ["scope", "supersededBy", "supersedesId"]) if (present(key) && !isValidMemoryId(value[key])) invalid();
  for (const key of ["confirmedAt", "validFrom"]) if (present(key) && !isTime(value[key])) invalid();
  if (present("sourceKind") && !(MEMORY_SOURCE_KINDS as readonly unknown[]).includes(value.sourceKind)) invalid();

  const out: Record<string, unknown> = {
    id: value.id,
    type: value.type,
    title: text(value.title, 200),
    description: text(value.description, 1_000),
    content,
    tags,
    source: text(value.source, 256),
    createdAt: value.createdAt,
    updatedAt: value.updatedAt,
    sensitive: value.sensitive === true,
    stale: value.stale === true,
  };
  for (const key of ["scope", "sourceKind", "confirmedAt", "supersededBy", "supersedesId", "validFrom"]) {
    if (present(key)) out[key] = value[key];
  }
  if (utf8Length(JSON.stringify(out)) > MAX_MEMORY_PAYLOAD_BYTES) invalid();
  return out as unknown as SyncedMemory;
}

/** SHA-256 of the normalised entry's UTF-8 JSON, as 64 lowercase hex digits. */
export function memoryContentHash(entry: unknown): string {
  const json = JSON.stringify(normalizeSyncedMemory(entry));
  return new Sha256().update(new TextEncoder().encode(json)).hex();
}

export function isContentHash(value: unknown): value is string {
  return typeof value === "string" && /^[0-9a-f]{64}$/.test(value);
}
