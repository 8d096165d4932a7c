// The document chunks and memory vectors as one backup body: document id →
// chunk list, plus the memory vectors under their own key when there are any.
import { backendCall } from "../../bridge/backend";
import { exportAllChunks, importAllChunks, type DocumentChunk } from "../../documents";
import { memoryVectors, type MemoryVector } from "../../memory";

export const MEMORY_VECTORS_KEY = "__memory_vectors__";

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export async function ragBackupBody(): Promise<Record<string, unknown>> {
  const body: Record<string, unknown> = { ...(await exportAllChunks()) };
  const vectors = await memoryVectors.exportAll();
  if (Object.keys(vectors).length > 0) body[MEMORY_VECTORS_KEY] = vectors;
  return body;
}

// Restores the RAG backup: memory vectors first, then the chunks of every
// document that has none here and some in the backup. Failures are ignored.
export async function restoreRagBackup(): Promise<void> {
  let data: Record<string, unknown>;
  try {
    const text = await backendCall("restore_rag_chunks");
    if (typeof text !== "string" || text === "") return;
    const parsed: unknown = JSON.parse(text);
    if (!isRecord(parsed)) return;
    data = { ...parsed };
  } catch {
    return;
  }
  const vectors = data[MEMORY_VECTORS_KEY];
  delete data[MEMORY_VECTORS_KEY];
  if (isRecord(vectors)) await memoryVectors.importAll(vectors as Record<string, MemoryVector>).catch(() => {});

  try {
    const present = await exportAllChunks();
    const missing: Record<string, DocumentChunk[]> = {};
    for (const [id, list] of Object.entries(data)) {
      if (!Array.isArray(list) || list.length === 0) continue;
      if (Array.isArray(present[id]) && present[id].length > 0) continue;
      missing[id] = list as DocumentChunk[];
    }
    if (Object.keys(missing).length > 0) await importAllChunks(missing);
  } catch {
    // the documents stay as they are
  }
}
