// The memory store's storage: every read, write and removal of the memory key
// runs on one promise chain in call order, so a slow write can never land
// after a newer one. It remembers the text last read or written and counts
// revisions (every write and removal raises the count).
import type { TextBackend } from "./coalesced_storage";

export const MEMORY_KEY = "velto-ai-memory";

export interface OrderedStorage {
  getItem: (key: string) => Promise<string | null>;
  setItem: (key: string, text: string) => Promise<void>;
  removeItem: (key: string) => Promise<void>;
  lastText: () => string | null;
  revision: () => number;
  // Runs a step on the same chain, after every read and write queued before it.
  inOrder: <T>(step: () => Promise<T>) => Promise<T>;
}

export function orderedStorage(backend: TextBackend, orderedKey = MEMORY_KEY): OrderedStorage {
  let chain: Promise<unknown> = Promise.resolve();
  let last: string | null = null;
  let revision = 0;
  const enqueue = <T>(step: () => Promise<T>): Promise<T> => {
    const run = chain.then(step, step);
    chain = run.catch(() => {});
    return run;
  };
  return {
    getItem(key) {
      if (key !== orderedKey) return Promise.resolve(backend.getItem(key));
      return enqueue(async () => {
        const text = await backend.getItem(key);
        last = text;
        return text;
      });
    },
    setItem(key, text) {
      if (key !== orderedKey) return Promise.resolve(backend.setItem(key, text)).then(() => {});
      revision += 1;
      return enqueue(async () => {
        await backend.setItem(key, text);
        last = text;
      });
    },
    removeItem(key) {
      if (key !== orderedKey) return Promise.resolve(backend.removeItem(key)).then(() => {});
      revision += 1;
      return enqueue(async () => {
        await backend.removeItem(key);
        last = null;
      });
    },
    lastText: () => last,
    revision: () => revision,
    inOrder: (step) => enqueue(step),
  };
}
