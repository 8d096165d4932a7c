// What Remote Access needs of the memory store: the remembered-context block
// for the phone's system prompt, and word of every change that may alter
// memories already delivered to a phone.

// The parts of a memory entry the change test reads.
export interface MemoryEntryLike {
  id: string;
  sensitive?: boolean;
  scope?: string;
}

export interface MemorySnapshot {
  entries: readonly MemoryEntryLike[];
  settings: unknown;
}

export interface RemoteMemorySource {
  // Calls `onChange` after every relevant change (see `isRelevantMemoryChange`);
  // answers the unsubscribe function.
  subscribe(onChange: () => void): () => void;
  // The remembered-context block for an empty query and an 8,192-token window
  // ("" when nothing is remembered).
  contextBlock(): Promise<string>;
}

// The context window the phone's memory block is chosen for.
export const REMOTE_MEMORY_WINDOW = 8192;

// Shared memories reach the phone: not sensitive and not limited to a scope.
export function isSharedMemory(entry: MemoryEntryLike): boolean {
  return entry.sensitive !== true && !(typeof entry.scope === "string" && entry.scope.trim() !== "");
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

// A change of the memory settings, or a change or removal of a shared memory
// that existed before. New memories are not relevant: nothing of them has
// been delivered.
export function isRelevantMemoryChange(next: MemorySnapshot, prev: MemorySnapshot): boolean {
  if (!sameValue(next.settings, prev.settings)) return true;
  if (next.entries === prev.entries) return false;
  const current = new Map(next.entries.map((entry) => [entry.id, entry]));
  for (const before of prev.entries) {
    if (!isSharedMemory(before)) continue;
    const after = current.get(before.id);
    if (!after || !sameValue(after, before)) return true;
  }
  return false;
}

// A source over an observable store holding `entries` and `settings`.
export function memorySourceOf<S extends MemorySnapshot>(
  store: { getState(): S; subscribe(listener: (state: S, prev: S) => void): () => void },
  contextBlock: () => Promise<string>,
): RemoteMemorySource {
  return {
    subscribe(onChange) {
      return store.subscribe((state, prev) => {
        if (isRelevantMemoryChange(state, prev)) onChange();
      });
    },
    contextBlock,
  };
}
