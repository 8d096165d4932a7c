// Building, normalising and validating memory entries: the derived title and
// description, the category mapping of older callers, the two migrations of
// the persisted store and the strict check of an account collection.
import { isRecord } from "../stores/json_guards";
import {
  DEFAULT_MEMORY_SETTINGS,
  DESCRIPTION_LIMIT,
  isMemoryType,
  isSourceKind,
  TITLE_LIMIT,
  type MemoryEntry,
  type MemorySettings,
  type MemoryType,
} from "./types";

export function newMemoryId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `mem_${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
}

function oneLine(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

export function titleFrom(content: string): string {
  return oneLine(content).slice(0, TITLE_LIMIT).trim();
}

export function descriptionFrom(content: string): string {
  return oneLine(content).slice(0, DESCRIPTION_LIMIT).trim();
}

// Categories of the older flat memory list.
export function typeForCategory(category: unknown): MemoryType {
  switch (category) {
    case "fact":
      return "user";
    case "tool_result":
      return "reference";
    default:
      return "project";
  }
}

export function isNonBlankText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function finiteTime(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

// One entry of the store's version-2 shape made sound, or nothing when it
// cannot be (no id, no content, unknown type, or a scope that is present but
// blank: dropping such a scope would hand a private memory to every prompt).
export function normalizeEntry(value: unknown, now = Date.now()): MemoryEntry | null {
  if (!isRecord(value)) return null;
  if (!isNonBlankText(value.id)) return null;
  if (typeof value.content !== "string" || !value.content.trim()) return null;
  if (!isMemoryType(value.type)) return null;
  if (value.scope !== undefined && value.scope !== null && !isNonBlankText(value.scope)) return null;
  const content = value.content;
  const createdAt = finiteTime(value.createdAt) ?? now;
  const entry: MemoryEntry = {
    id: value.id,
    type: value.type,
    title: isNonBlankText(value.title) ? value.title.slice(0, TITLE_LIMIT) : titleFrom(content),
    description: isNonBlankText(value.description) ? value.description.slice(0, DESCRIPTION_LIMIT) : descriptionFrom(content),
    content,
    tags: Array.isArray(value.tags) ? value.tags.filter((tag): tag is string => typeof tag === "string") : [],
    createdAt,
    updatedAt: finiteTime(value.updatedAt) ?? createdAt,
    source: typeof value.source === "string" ? value.source : "",
  };
  if (isSourceKind(value.sourceKind)) entry.sourceKind = value.sourceKind;
  const confirmedAt = finiteTime(value.confirmedAt);
  if (confirmedAt !== undefined) entry.confirmedAt = confirmedAt;
  if (typeof value.sensitive === "boolean") entry.sensitive = value.sensitive;
  if (isNonBlankText(value.scope)) entry.scope = value.scope;
  if (isNonBlankText(value.supersededBy)) entry.supersededBy = value.supersededBy;
  if (isNonBlankText(value.supersedesId)) entry.supersedesId = value.supersedesId;
  if (typeof value.stale === "boolean") entry.stale = value.stale;
  const validFrom = finiteTime(value.validFrom);
  if (validFrom !== undefined) entry.validFrom = validFrom;
  return entry;
}

export function normalizeEntries(values: unknown, now = Date.now()): MemoryEntry[] {
  if (!Array.isArray(values)) return [];
  const seen = new Set<string>();
  const out: MemoryEntry[] = [];
  for (const value of values) {
    const entry = normalizeEntry(value, now);
    if (!entry || seen.has(entry.id)) continue;
    seen.add(entry.id);
    out.push(entry);
  }
  return out;
}

// The flat entries of version 1: {id, category, content, timestamp, source}.
export function migrateVersionOneEntries(values: unknown, now = Date.now()): MemoryEntry[] {
  if (!Array.isArray(values)) return [];
  const out: MemoryEntry[] = [];
  for (const value of values) {
    if (!isRecord(value) || !isNonBlankText(value.id) || typeof value.content !== "string" || !value.content.trim()) continue;
    const time = finiteTime(value.timestamp) ?? now;
    const source = isNonBlankText(value.source) ? value.source : "migration";
    out.push({
      id: value.id,
      type: typeForCategory(value.category),
      title: titleFrom(value.content),
      description: descriptionFrom(value.content),
      content: value.content,
      tags: [source],
      createdAt: time,
      updatedAt: time,
      source,
    });
  }
  return normalizeEntries(out, now);
}

export function normalizeSettings(value: unknown): MemorySettings {
  const settings: MemorySettings = { ...DEFAULT_MEMORY_SETTINGS };
  if (!isRecord(value)) return settings;
  if (typeof value.autoExtractEnabled === "boolean") settings.autoExtractEnabled = value.autoExtractEnabled;
  if (typeof value.autoExtractInAllModes === "boolean") settings.autoExtractInAllModes = value.autoExtractInAllModes;
  for (const key of ["maxMemoriesInPrompt", "maxMemoryChars"] as const) {
    const n = value[key];
    if (typeof n === "number" && Number.isFinite(n) && n >= 0) settings[key] = n;
  }
  const override = value.maxMemoriesOverride;
  if (typeof override === "number" && Number.isFinite(override) && override > 0) settings.maxMemoriesOverride = Math.floor(override);
  return settings;
}

const TEXT_FIELDS = ["id", "title", "description", "content", "source"] as const;
const BOOLEAN_FIELDS = ["sensitive", "stale"] as const;
const LINK_FIELDS = ["scope", "supersededBy", "supersedesId"] as const;
const OPTIONAL_TIMES = ["confirmedAt", "validFrom"] as const;

// The strict check an account collection passes before it becomes active.
export function isValidCollection(values: unknown): values is MemoryEntry[] {
  if (!Array.isArray(values)) return false;
  const ids = new Set<string>();
  for (const value of values) {
    if (!isRecord(value)) return false;
    for (const key of TEXT_FIELDS) if (typeof value[key] !== "string") return false;
    if (!isMemoryType(value.type)) return false;
    if (!Array.isArray(value.tags) || !value.tags.every((tag) => typeof tag === "string")) return false;
    if (finiteTime(value.createdAt) === undefined || finiteTime(value.updatedAt) === undefined) return false;
    for (const key of BOOLEAN_FIELDS) if (value[key] !== undefined && typeof value[key] !== "boolean") return false;
    for (const key of LINK_FIELDS) if (value[key] !== undefined && !isNonBlankText(value[key])) return false;
    for (const key of OPTIONAL_TIMES) if (value[key] !== undefined && finiteTime(value[key]) === undefined) return false;
    if (value.sourceKind !== undefined && !isSourceKind(value.sourceKind)) return false;
    if (ids.has(value.id as string)) return false;
    ids.add(value.id as string);
  }
  return true;
}
