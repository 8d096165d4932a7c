// Reads a memory file into the active collection, unless the collection
// changed while the file was being read.
import { useMemoryStore } from "../../../memory/memory_store";
import { importSummary } from "../../../memory/json_io";
import { IMPORT_CHANGED_TEXT, IMPORT_NOTHING_TEXT, IMPORT_UNREADABLE_TEXT, isJsonImport } from "./memory_rules";

export interface ImportNotice {
  text: string;
  error: boolean;
}

export async function importMemoryFile(file: Pick<File, "name" | "text">): Promise<ImportNotice> {
  const before = useMemoryStore.getState();
  const entries = before.entries;
  const revision = before.memoryCollectionRevision;
  let text: string;
  try {
    text = await file.text();
  } catch {
    text = "";
  }
  const now = useMemoryStore.getState();
  if (now.entries !== entries || now.memoryCollectionRevision !== revision) return { text: IMPORT_CHANGED_TEXT, error: true };
  if (!text.trim()) return { text: IMPORT_UNREADABLE_TEXT, error: true };
  try {
    const counts = isJsonImport(file.name, text) ? now.importFromJSON(text) : now.importFromMarkdown(text);
    if (counts.added + counts.updated + counts.alreadyPresent > 0) return { text: importSummary(counts), error: false };
  } catch {
    // A file that does not parse holds no memories this app can read.
  }
  return { text: IMPORT_NOTHING_TEXT, error: true };
}
