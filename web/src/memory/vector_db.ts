// Memory vectors in the browser database "velto-ai-memory-embeddings"
// (object store "vectors", key = memory id). The content hash tells whether
// a stored vector still belongs to the memory's text.
import { objectDatabase } from "../documents";

export interface MemoryVector {
  model: string;
  dim: number;
  vector: number[];
  contentHash: string;
}

export const VECTOR_DB_NAME = "velto-ai-memory-embeddings";
const db = objectDatabase<MemoryVector>(VECTOR_DB_NAME, 1, "vectors");

// djb2 with XOR over title, a newline and content, as unsigned hexadecimal.
export function contentHash(title: string, content: string): string {
  const text = title + "\n" + content;
  let hash = 5381;
  for (let i = 0; i < text.length; i++) hash = (Math.imul(hash, 33) ^ text.charCodeAt(i)) | 0;
  return (hash >>> 0).toString(16);
}

function isVector(value: unknown): value is MemoryVector {
  if (!value || typeof value !== "object") return false;
  const v = value as Partial<MemoryVector>;
  return typeof v.model === "string" && typeof v.contentHash === "string" && Array.isArray(v.vector);
}

export const memoryVectors = {
  async save(id: string, value: MemoryVector): Promise<void> {
    await db.put(id, value);
  },
  async load(id: string): Promise<MemoryVector | undefined> {
    const value = await db.get(id);
    return isVector(value) ? value : undefined;
  },
  // Every stored vector; with a length given, only vectors of that length.
  async loadAll(length?: number): Promise<Map<string, MemoryVector>> {
    const out = new Map<string, MemoryVector>();
    for (const [id, value] of await db.entries()) {
      if (isVector(value) && (length === undefined || value.vector.length === length)) out.set(id, value);
    }
    return out;
  },
  async remove(id: string): Promise<void> {
    await db.delete(id);
  },
  async clearAll(): Promise<void> {
    await db.clear();
  },
  async exportAll(): Promise<Record<string, MemoryVector>> {
    return Object.fromEntries(await db.entries());
  },
  async importAll(values: Record<string, MemoryVector>): Promise<void> {
    await db.putAll(Object.entries(values).filter(([, value]) => isVector(value)));
  },
  closeForTests(): void {
    db.close();
  },
};

export const saveVector = memoryVectors.save;
export const loadVectors = memoryVectors.loadAll;
export const deleteVector = memoryVectors.remove;
