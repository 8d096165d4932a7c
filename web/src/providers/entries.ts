// Ids and cleaning of the added OpenAI-compatible entries.
import { isValidEntryId } from "./model_keys";
import { DEFAULT_ENTRY_NAME, type OpenAIEntry } from "./provider_types";

function randomHex4(): string {
  return Math.floor(Math.random() * 0x10000)
    .toString(16)
    .padStart(4, "0");
}

export function entryIdStem(name: string): string {
  const stem = String(name ?? "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 24)
    .replace(/-+$/, "");
  return stem || "backend";
}

// A new entry id for `name` that no entry in `taken` uses.
export function makeEntryId(name: string, taken: ReadonlySet<string>): string {
  const stem = entryIdStem(name);
  for (let attempt = 0; attempt < 50; attempt++) {
    const id = `${stem}-${randomHex4()}`;
    if (isValidEntryId(id) && !taken.has(id)) return id;
  }
  return `backend-${Date.now().toString(16)}`;
}

// Keeps only records with a valid, not yet seen entry id, each normalised.
export function sanitizeOpenAIEntries(stored: unknown): OpenAIEntry[] {
  if (!Array.isArray(stored)) return [];
  const seen = new Set<string>();
  const entries: OpenAIEntry[] = [];
  for (const item of stored) {
    if (!item || typeof item !== "object") continue;
    const record = item as Record<string, unknown>;
    const entryId = record.entryId;
    if (!isValidEntryId(entryId) || seen.has(entryId)) continue;
    seen.add(entryId);
    const entry: OpenAIEntry = {
      id: "openai",
      entryId,
      name: typeof record.name === "string" && record.name ? record.name : DEFAULT_ENTRY_NAME,
      baseUrl: typeof record.baseUrl === "string" ? record.baseUrl : "",
      apiKey: typeof record.apiKey === "string" ? record.apiKey : "",
      isLocal: record.isLocal === true,
      enabled: record.enabled === true,
    };
    if (record.disabledByUser === true) entry.disabledByUser = true;
    entries.push(entry);
  }
  return entries;
}
