// The Memory section's texts and rules: the context line, the memories
// budget field, the extraction cost notes, the list filter and which reader
// an imported file goes to.
import { memoryBudget } from "../../../memory/budget";
import { isOutOfDate, type MemoryEntry } from "../../../memory/types";

export const COLLECTION_REFUSED_NOTICE = "Could not open this memory collection. Existing data has not been replaced.";
export const IMPORT_CHANGED_TEXT = "Memory collection changed. Choose the file again.";
export const IMPORT_UNREADABLE_TEXT = "Could not read that file.";
export const IMPORT_NOTHING_TEXT =
  'No memories found in that file. Use an Velto AI .md or .json export (JSON needs an "entries" or "memories" array).';
export const ALREADY_SAVED_TEXT = "This memory is already saved.";
export const SCOPE_SAVED_TEXT = "Project assignment saved";
export const SCOPE_NOT_VERIFIED_TEXT = "Could not verify the saved project assignment. Try again before closing the app.";
export const MAX_SCOPE_LENGTH = 128;
export const CLEAR_CONFIRM_MS = 3000;
export const EMBEDDED_SHOWN_MS = 2500;

export function memoryCountText(count: number): string {
  return `${count} ${count === 1 ? "memory" : "memories"}`;
}

/** A context length as the line shows it: "Auto", "512", "8K", "1.5K". */
export function formatContextLength(length: number): string {
  if (!(length > 0)) return "Auto";
  if (length % 1024 === 0) return `${length / 1024}K`;
  if (length < 1024) return String(length);
  return `${(length / 1024).toFixed(1)}K`;
}

export function contextLineText(contextLength: number, override: number | undefined): string {
  const budget = memoryBudget(contextLength, override);
  const shown = formatContextLength(contextLength);
  if (budget.tokens === 0) return `${shown} ctx, memory injection disabled`;
  const manual = typeof override === "number" && override > 0 ? " (manual)" : "";
  return `${shown} ctx, up to ${budget.memories} memories injected${manual}`;
}

/** "Max memories injected" as stored: blank is no override, else a whole number within 1–100. */
export function maxMemoriesFromText(text: string): number | undefined {
  if (text.trim() === "") return undefined;
  const value = Math.floor(Number(text));
  if (!Number.isFinite(value)) return 1;
  return Math.min(100, Math.max(1, value));
}

export const CLOUD_PROVIDER_ID = "re-durer";

/** The cost note under "Auto-extract memories"; nothing without an active model. */
export function extractionCostNote(model: { providerId: string; isLocal: boolean } | null): string | null {
  if (!model) return null;
  if (model.providerId === CLOUD_PROVIDER_ID) {
    return "This runs a second, hidden model call every 3rd turn, billed like a chat turn. It uses the cheapest model in the catalogue, not the one you chat with.";
  }
  if (model.isLocal) return "This runs a second, hidden model call every 3rd turn on your own machine. It costs no money, only time and memory.";
  return "This runs a second, hidden model call every 3rd turn, which adds to your API costs.";
}

/** The entries the list shows: matching the search in title, content or a tag, out-of-date ones only on request. */
export function visibleEntries(entries: readonly MemoryEntry[], search: string, showOutdated: boolean): MemoryEntry[] {
  const needle = search.trim().toLowerCase();
  return entries.filter((entry) => {
    if (!showOutdated && isOutOfDate(entry)) return false;
    if (!needle) return true;
    return (
      entry.title.toLowerCase().includes(needle) ||
      entry.content.toLowerCase().includes(needle) ||
      entry.tags.some((tag) => tag.toLowerCase().includes(needle))
    );
  });
}

export function sourceText(entry: Pick<MemoryEntry, "sourceKind" | "source">): string {
  return entry.sourceKind ?? (entry.source === "manual" ? "manual" : "unknown");
}

/** Whether an imported file goes to the JSON reader: by its name or by its first character. */
export function isJsonImport(fileName: string, text: string): boolean {
  return fileName.toLowerCase().endsWith(".json") || /^\s*[[{]/.test(text);
}

export const TYPE_DOT_CLASS: Record<MemoryEntry["type"], string> = {
  user: "bg-blue-500",
  feedback: "bg-pink-500",
  project: "bg-slate-500",
  reference: "bg-green-500",
};
