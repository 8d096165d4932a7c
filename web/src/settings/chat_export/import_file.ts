// Reads an export file: a zip (ChatGPT's export, possibly split into
// numbered conversation files) or one JSON text.
import JSZip from "jszip";
import { convertExportText, dedupeIds, parseChatExportText } from "./parse_text";
import { emptyResult, type ImportedConversation, type ImportResult, type ProgressCallback } from "./types";

const CONVERSATION_FILE = /^conversations(-\d+)?\.json$/;
const byNumber = new Intl.Collator("en", { numeric: true });

function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

async function importZip(file: Blob, onProgress?: ProgressCallback): Promise<ImportResult> {
  const zip = await JSZip.loadAsync(await file.arrayBuffer());
  const entries = Object.values(zip.files).filter((entry) => !entry.dir);
  const parts = entries
    .filter((entry) => CONVERSATION_FILE.test(baseName(entry.name)))
    .sort((a, b) => byNumber.compare(baseName(a.name), baseName(b.name)));
  if (parts.length > 0) {
    const conversations: ImportedConversation[] = [];
    let skipped = 0;
    let platform: ImportResult["detectedPlatform"] = "unknown";
    for (const [index, part] of parts.entries()) {
      onProgress?.({ stage: "reading", done: index + 1, total: parts.length });
      const result = convertExportText(await part.async("string"), parts.length === 1 ? onProgress : undefined);
      conversations.push(...result.conversations);
      skipped += result.skipped;
      if (result.detectedPlatform !== "unknown") platform = result.detectedPlatform;
    }
    if (conversations.length > 0) return { conversations: dedupeIds(conversations), skipped, detectedPlatform: platform };
  }
  const jsonEntries = entries.filter((entry) => entry.name.toLowerCase().endsWith(".json"));
  let best: ImportResult | null = null;
  for (const [index, entry] of jsonEntries.entries()) {
    onProgress?.({ stage: "reading", done: index + 1, total: jsonEntries.length });
    const result = parseChatExportText(await entry.async("string"));
    if (result.conversations.length > (best?.conversations.length ?? 0)) best = result;
  }
  return best ?? emptyResult();
}

/** The conversations of an export file; a file or archive that cannot be read rejects. */
export async function importChatExport(file: Blob & { name?: string }, onProgress?: ProgressCallback): Promise<ImportResult> {
  if ((file.name ?? "").toLowerCase().endsWith(".zip")) return importZip(file, onProgress);
  onProgress?.({ stage: "reading", done: 0, total: 1 });
  return parseChatExportText(await file.text(), onProgress);
}
