// Indexing a dropped file: extract, chunk, embed every chunk in one call and
// describe the document.
import { embed } from "../engine";
import { chunkText } from "./chunking";
import { extractText, fileExtension } from "./extraction";
import type { DocumentChunk, DocumentMeta } from "./types";

function newId(): string {
  return crypto.randomUUID();
}

export async function indexDocument(file: File, model: string): Promise<{ meta: DocumentMeta; chunks: DocumentChunk[] }> {
  const text = await extractText(file);
  const pieces = chunkText(text);
  const vectors = pieces.length > 0 ? await embed(pieces, model) : [];
  const documentId = newId();
  const chunks = pieces.map((content, index) => ({
    id: newId(),
    documentId,
    content,
    embedding: Array.isArray(vectors[index]) ? vectors[index] : [],
    index,
  }));
  const meta: DocumentMeta = {
    id: documentId,
    name: file.name,
    type: fileExtension(file.name),
    size: file.size,
    addedAt: Date.now(),
    chunkCount: chunks.length,
  };
  return { meta, chunks };
}
