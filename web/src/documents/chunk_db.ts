// Document chunks in the browser database "velto-ai-rag" (object store
// "chunks", key = document id, value = the document's chunk list).
import { objectDatabase } from "./object_database";
import type { DocumentChunk } from "./types";

export const RAG_DB_NAME = "velto-ai-rag";
const db = objectDatabase<DocumentChunk[]>(RAG_DB_NAME, 1, "chunks");

export async function saveChunks(documentId: string, chunks: DocumentChunk[]): Promise<void> {
  await db.put(documentId, chunks);
}

export async function loadChunks(documentId: string): Promise<DocumentChunk[]> {
  const value = await db.get(documentId);
  return Array.isArray(value) ? value : [];
}

export async function deleteChunks(documentId: string): Promise<void> {
  await db.delete(documentId);
}

export async function exportAllChunks(): Promise<Record<string, DocumentChunk[]>> {
  return Object.fromEntries((await db.entries()).filter(([, value]) => Array.isArray(value)));
}

export async function importAllChunks(all: Record<string, DocumentChunk[]>): Promise<void> {
  await db.putAll(Object.entries(all).filter(([, value]) => Array.isArray(value)));
}

export function closeChunkDbForTests(): void {
  db.close();
}
