// Keeping memory vectors in step with memory texts. A vector is written only
// while the memory it was made for is still there, unchanged, shareable with
// a prompt and in the same collection; failures are ignored.
import { DEFAULT_EMBED_MODEL, embed } from "../engine";
import { contentHash, memoryVectors, type MemoryVector } from "./vector_db";
import { isOutOfDate, type MemoryEntry } from "./types";

export const EMBED_BATCH = 8;
export const MEMORY_EMBED_MODEL = DEFAULT_EMBED_MODEL;

export interface EmbedView {
  entries: () => readonly MemoryEntry[];
  revision: () => number;
}

export function embedText(entry: Pick<MemoryEntry, "title" | "content">): string {
  return entry.title + "\n" + entry.content;
}

function embeddable(entry: MemoryEntry | undefined): entry is MemoryEntry {
  return !!entry && entry.sensitive !== true && !isOutOfDate(entry);
}

function current(view: EmbedView, id: string, hash: string, revision: number): boolean {
  if (view.revision() !== revision) return false;
  const entry = view.entries().find((candidate) => candidate.id === id);
  return embeddable(entry) && contentHash(entry.title, entry.content) === hash;
}

function upToDate(stored: MemoryVector | undefined, hash: string): boolean {
  return !!stored && stored.contentHash === hash && stored.model === MEMORY_EMBED_MODEL && stored.vector.length > 0;
}

export async function embedMemory(view: EmbedView, id: string): Promise<boolean> {
  const revision = view.revision();
  const entry = view.entries().find((candidate) => candidate.id === id);
  if (!embeddable(entry)) return false;
  const hash = contentHash(entry.title, entry.content);
  try {
    if (upToDate(await memoryVectors.load(id), hash)) return false;
    if (!current(view, id, hash, revision)) return false;
    const [vector] = await embed([embedText(entry)], MEMORY_EMBED_MODEL);
    if (!vector || vector.length === 0 || !current(view, id, hash, revision)) return false;
    await memoryVectors.save(id, { model: MEMORY_EMBED_MODEL, dim: vector.length, vector, contentHash: hash });
    return true;
  } catch {
    return false;
  }
}

// Embeds every valid memory whose vector is missing or out of date, eight
// per call; answers how many vectors were written. Embedding failures reach
// the caller.
export async function ensureMemoryEmbeddings(view: EmbedView): Promise<number> {
  const revision = view.revision();
  const stored = await memoryVectors.loadAll().catch(() => new Map<string, MemoryVector>());
  const due = view
    .entries()
    .filter(embeddable)
    .map((entry) => ({ entry, hash: contentHash(entry.title, entry.content) }))
    .filter(({ entry, hash }) => !upToDate(stored.get(entry.id), hash));
  let written = 0;
  for (let start = 0; start < due.length; start += EMBED_BATCH) {
    if (view.revision() !== revision) break;
    const batch = due.slice(start, start + EMBED_BATCH);
    const vectors = await embed(
      batch.map(({ entry }) => embedText(entry)),
      MEMORY_EMBED_MODEL,
    );
    for (let i = 0; i < batch.length; i++) {
      const vector = vectors[i];
      const { entry, hash } = batch[i];
      if (!vector || vector.length === 0 || !current(view, entry.id, hash, revision)) continue;
      try {
        await memoryVectors.save(entry.id, { model: MEMORY_EMBED_MODEL, dim: vector.length, vector, contentHash: hash });
        written++;
      } catch {
        // the next run tries again
      }
    }
  }
  return written;
}

export async function dropVector(id: string): Promise<void> {
  try {
    await memoryVectors.remove(id);
  } catch {
    // a stale vector is never used: its hash no longer matches
  }
}
