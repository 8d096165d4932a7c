// The JSON form of the memory store ({entries, settings}) and its import:
// items are matched to existing entries by id, else by content, type and
// scope; supersession links survive only between entries of the same file.
import { logger } from "../bridge/logger";
import { isRecord } from "../stores/json_guards";
import { descriptionFrom, isNonBlankText, newMemoryId, titleFrom } from "./entries";
import type { ImportCounts } from "./markdown_io";
import {
  DESCRIPTION_LIMIT,
  TITLE_LIMIT,
  isMemoryType,
  isSourceKind,
  type MemoryEntry,
  type MemorySettings,
} from "./types";

export const JSON_PARSE_FAILED_TEXT = "Failed to parse memory JSON import";

export interface JsonImportCounts extends ImportCounts {
  noLongerSensitive: number;
}

export interface JsonImportResult {
  entries: MemoryEntry[];
  // Entries to embed and entries whose vectors must go.
  embed: string[];
  unembed: string[];
  counts: JsonImportCounts;
}

export function exportJson(entries: readonly MemoryEntry[], settings: MemorySettings): string {
  return JSON.stringify({ entries, settings }, null, 2);
}

function itemList(parsed: unknown): unknown[] {
  if (Array.isArray(parsed)) return parsed;
  if (isRecord(parsed)) {
    if (Array.isArray(parsed.entries)) return parsed.entries;
    if (Array.isArray(parsed.memories)) return parsed.memories;
  }
  return [];
}

function itemContent(item: Record<string, unknown>): string {
  for (const key of ["content", "text", "value"]) {
    const value = item[key];
    if (typeof value === "string" && value.trim()) return value.trim();
  }
  return "";
}

function finite(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

const COMPARED: Array<keyof MemoryEntry> = [
  "type",
  "title",
  "description",
  "content",
  "source",
  "sourceKind",
  "confirmedAt",
  "sensitive",
  "scope",
  "stale",
  "validFrom",
  "supersededBy",
  "supersedesId",
];

function unchanged(before: MemoryEntry, after: MemoryEntry): boolean {
  for (const key of COMPARED) if ((before[key] ?? null) !== (after[key] ?? null)) return false;
  const a = [...before.tags].sort();
  const b = [...after.tags].sort();
  return a.length === b.length && a.every((tag, i) => tag === b[i]);
}

const ZERO: JsonImportCounts = { added: 0, updated: 0, alreadyPresent: 0, noLongerSensitive: 0 };

export function importJson(text: string, existing: readonly MemoryEntry[], now = Date.now()): JsonImportResult {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (error) {
    logger.error(JSON_PARSE_FAILED_TEXT, { error: error instanceof Error ? error.message : String(error) });
    return { entries: [...existing], embed: [], unembed: [], counts: { ...ZERO } };
  }
  const items = itemList(parsed).filter(isRecord);

  // Ids of this file: one that appears more than once cannot be linked to.
  const idCount = new Map<string, number>();
  for (const item of items) if (isNonBlankText(item.id)) idCount.set(item.id, (idCount.get(item.id) ?? 0) + 1);

  const entries = [...existing];
  const indexById = new Map(entries.map((entry, i) => [entry.id, i]));
  const fileIdToNewId = new Map<string, string>();
  const pending: Array<{ entry: MemoryEntry; item: Record<string, unknown>; matched: MemoryEntry | undefined }> = [];

  for (const item of items) {
    if (item.scope !== undefined && !isNonBlankText(item.scope)) continue;
    const content = itemContent(item);
    if (!content) continue;
    const type = isMemoryType(item.type) ? item.type : "user";
    const scope = item.scope as string | undefined;
    const byId = isNonBlankText(item.id) ? indexById.get(item.id) : undefined;
    const matchIndex =
      byId ?? entries.findIndex((entry) => entry.content === content && entry.type === type && (entry.scope ?? null) === (scope ?? null));
    const matched = matchIndex !== undefined && matchIndex >= 0 ? entries[matchIndex] : undefined;

    const entry: MemoryEntry = {
      id: matched?.id ?? newMemoryId(),
      type,
      title: isNonBlankText(item.title) ? item.title.slice(0, TITLE_LIMIT) : titleFrom(content),
      description: isNonBlankText(item.description) ? item.description.slice(0, DESCRIPTION_LIMIT) : descriptionFrom(content),
      content,
      tags: Array.isArray(item.tags) ? item.tags.filter((tag): tag is string => typeof tag === "string") : [],
      createdAt: matched?.createdAt ?? finite(item.createdAt) ?? now,
      updatedAt: finite(item.updatedAt) ?? now,
      source: isNonBlankText(item.source) ? item.source : "import",
    };
    if (isSourceKind(item.sourceKind)) entry.sourceKind = item.sourceKind;
    const confirmedAt = finite(item.confirmedAt);
    if (confirmedAt !== undefined && confirmedAt <= now) entry.confirmedAt = confirmedAt;
    const sensitive = typeof item.sensitive === "boolean" ? item.sensitive : matched?.sensitive;
    if (sensitive !== undefined) entry.sensitive = sensitive;
    if (scope !== undefined) entry.scope = scope;
    if (typeof item.stale === "boolean") entry.stale = item.stale;
    else if (isNonBlankText(item.supersededBy)) entry.stale = true;
    const validFrom = finite(item.validFrom);
    if (validFrom !== undefined) entry.validFrom = validFrom;

    if (isNonBlankText(item.id) && idCount.get(item.id) === 1) fileIdToNewId.set(item.id, entry.id);
    pending.push({ entry, item, matched });
    if (matched) entries[matchIndex as number] = entry;
    else {
      indexById.set(entry.id, entries.length);
      entries.push(entry);
    }
  }

  // Links are resolved once every item of the file has its id.
  const counts: JsonImportCounts = { ...ZERO };
  const embed: string[] = [];
  const unembed: string[] = [];
  for (const { entry, item, matched } of pending) {
    for (const key of ["supersededBy", "supersedesId"] as const) {
      const link = item[key];
      const target = isNonBlankText(link) ? fileIdToNewId.get(link) : undefined;
      if (target !== undefined) entry[key] = target;
    }
    if (!matched) counts.added++;
    else if (unchanged(matched, entry)) {
      counts.alreadyPresent++;
      entries[entries.indexOf(entry)] = matched;
      continue;
    } else {
      counts.updated++;
      if (matched.sensitive === true && entry.sensitive !== true) counts.noLongerSensitive++;
    }
    if (entry.sensitive === true) unembed.push(entry.id);
    else embed.push(entry.id);
  }
  return { entries, embed, unembed, counts };
}

export function importSummary(counts: ImportCounts & { noLongerSensitive?: number }): string {
  const noun = counts.added === 1 ? "memory" : "memories";
  if (counts.updated === 0 && counts.alreadyPresent === 0) return `Imported ${counts.added} ${noun}.`;
  let text = `Imported ${counts.added} new ${noun}`;
  if (counts.updated > 0) text += `, ${counts.updated} updated`;
  if (counts.alreadyPresent > 0) text += `, ${counts.alreadyPresent} already present`;
  if ((counts.noLongerSensitive ?? 0) > 0) text += `, ${counts.noLongerSensitive} no longer marked sensitive`;
  return text + ".";
}
