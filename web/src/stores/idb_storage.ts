// Key-value storage in the browser database "velto-ai-store" (object store
// "kv"), for stores too large for web storage. A key whose database read
// failed is "held back": it hydrated from the web-storage copy, and no write
// may overwrite the database copy that the failed read hid. Without a
// database this acts as plain web storage.
import { logger } from "../bridge/logger";
import { readWebStorage, removeWebStorage, writeWebStorage } from "./web_storage";

export const IDB_NAME = "velto-ai-store";
export const IDB_VERSION = 1;
export const IDB_STORE = "kv";
export const WEB_STORAGE_FALLBACK_LIMIT = 4_194_304;
export const COMMIT_REFUSAL = "Could not commit synchronized memory storage";

export type WriteListener = (key: string, text: string | undefined) => void;

const heldBack = new Set<string>();
const listeners = new Set<WriteListener>();
let dbPromise: Promise<IDBDatabase> | null = null;
let persistAsked = false;

function factory(): IDBFactory | null {
  try {
    return typeof indexedDB !== "undefined" ? indexedDB : null;
  } catch {
    return null;
  }
}

function openDb(): Promise<IDBDatabase> {
  if (dbPromise) return dbPromise;
  const idb = factory();
  if (!idb) return Promise.reject(new Error("indexedDB unavailable"));
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = idb.open(IDB_NAME, IDB_VERSION);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(IDB_STORE)) request.result.createObjectStore(IDB_STORE);
    };
    request.onsuccess = () => {
      const db = request.result;
      // Another tab upgrading the database closes this connection; reopen later.
      db.onversionchange = () => {
        db.close();
        dbPromise = null;
      };
      resolve(db);
    };
    request.onerror = () => reject(request.error ?? new Error("indexedDB open failed"));
    request.onblocked = () => reject(new Error("indexedDB open blocked"));
  });
  dbPromise = opening;
  // A failed open is tried again on the next use.
  opening.catch(() => {
    if (dbPromise === opening) dbPromise = null;
  });
  return opening;
}

function requestDone<T>(request: IDBRequest<T>, failure: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error(failure));
  });
}

async function dbGet(key: string): Promise<unknown> {
  try {
    const db = await openDb();
    return await requestDone(db.transaction(IDB_STORE, "readonly").objectStore(IDB_STORE).get(key), "get");
  } catch (error) {
    throw new Error(`indexedDB read failed for ${key}`, { cause: error });
  }
}

async function dbHas(key: string): Promise<boolean> {
  try {
    const db = await openDb();
    const count = await requestDone(db.transaction(IDB_STORE, "readonly").objectStore(IDB_STORE).count(key), "count");
    return count > 0;
  } catch (error) {
    throw new Error(`indexedDB probe failed for ${key}`, { cause: error });
  }
}

async function dbPut(key: string, text: string): Promise<void> {
  const db = await openDb();
  const tx = db.transaction(IDB_STORE, "readwrite");
  tx.objectStore(IDB_STORE).put(text, key);
  await transactionDone(tx);
}

async function dbDelete(key: string): Promise<void> {
  const db = await openDb();
  const tx = db.transaction(IDB_STORE, "readwrite");
  tx.objectStore(IDB_STORE).delete(key);
  await transactionDone(tx);
}

function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error("transaction failed"));
    tx.onabort = () => reject(tx.error ?? new Error("transaction aborted"));
  });
}

function tell(key: string, text: string | undefined): void {
  for (const listener of [...listeners]) {
    try {
      listener(key, text);
    } catch {
      // one listener does not stop the others
    }
  }
}

function askPersistentStorageOnce(): void {
  if (persistAsked) return;
  persistAsked = true;
  try {
    void navigator.storage?.persist?.().catch(() => {});
  } catch {
    // ignored
  }
}

async function writeNormal(key: string, text: string, sizeRule: boolean): Promise<void> {
  try {
    await dbPut(key, text);
    removeWebStorage(key);
    return;
  } catch {
    logger.warn("[idbStorage] IndexedDB write failed, falling back to localStorage");
  }
  const landed = (!sizeRule || text.length <= WEB_STORAGE_FALLBACK_LIMIT) && writeWebStorage(key, text);
  if (!landed) logger.error("[idbStorage] BOTH backends failed — this state is NOT being persisted");
}

export const idbStorage = {
  async getItem(key: string): Promise<string | null> {
    if (!factory()) return readWebStorage(key);
    askPersistentStorageOnce();
    let stored: unknown;
    try {
      stored = await dbGet(key);
    } catch {
      heldBack.add(key);
      logger.warn("[idbStorage] IndexedDB read failed — hydrating from fallback, writes are held back");
      return readWebStorage(key);
    }
    heldBack.delete(key);
    if (typeof stored === "string") return stored;
    const copy = readWebStorage(key);
    if (copy !== null && copy !== "[object Object]") {
      try {
        await dbPut(key, copy);
        removeWebStorage(key);
      } catch {
        // the web-storage copy stays where it is
      }
      return copy;
    }
    return null;
  },

  async setItem(key: string, text: string): Promise<void> {
    if (!factory()) {
      tell(key, text);
      writeWebStorage(key, text);
      return;
    }
    if (!heldBack.has(key)) {
      tell(key, text);
      await writeNormal(key, text, true);
      return;
    }
    let exists: boolean;
    try {
      exists = await dbHas(key);
    } catch {
      logger.warn("[idbStorage] write held back: the key is still unreadable, refusing to overwrite it");
      return;
    }
    if (exists) {
      logger.warn("[idbStorage] write held back: this key HAS data that a failed read hid from hydration");
      return;
    }
    heldBack.delete(key);
    tell(key, text);
    await writeNormal(key, text, false);
  },

  async removeItem(key: string): Promise<void> {
    tell(key, undefined);
    if (factory()) {
      try {
        await dbDelete(key);
      } catch {
        // ignored: the web-storage copy still goes
      }
    }
    removeWebStorage(key);
  },

  isHeldBack(key: string): boolean {
    return heldBack.has(key);
  },

  // True or false, or nothing when the database cannot be asked.
  async hasKey(key: string): Promise<boolean | undefined> {
    if (!factory()) return undefined;
    try {
      return await dbHas(key);
    } catch {
      return undefined;
    }
  },

  onWrite(listener: WriteListener): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },

  // Compare-and-set in one read-write transaction: writes `next` only while
  // the stored text is still `expected` and nothing else claims the key.
  async commitIfUnchanged(key: string, expected: string | null, next: string, stillValid: () => boolean): Promise<boolean> {
    if (!factory() || heldBack.has(key) || readWebStorage(key) !== null) throw new Error(COMMIT_REFUSAL);
    let db: IDBDatabase;
    try {
      db = await openDb();
    } catch {
      throw new Error(COMMIT_REFUSAL);
    }
    return new Promise<boolean>((resolve, reject) => {
      let written = false;
      let tx: IDBTransaction;
      try {
        tx = db.transaction(IDB_STORE, "readwrite");
      } catch {
        reject(new Error(COMMIT_REFUSAL));
        return;
      }
      const store = tx.objectStore(IDB_STORE);
      const read = store.get(key);
      read.onsuccess = () => {
        const stored: unknown = read.result;
        if (stored !== undefined && typeof stored !== "string") {
          tx.abort();
          return;
        }
        const current = typeof stored === "string" ? stored : null;
        if (current !== expected || heldBack.has(key) || readWebStorage(key) !== null || !stillValid()) return;
        store.put(next, key);
        written = true;
      };
      tx.oncomplete = () => {
        if (written) tell(key, next);
        resolve(written);
      };
      tx.onerror = () => reject(new Error(COMMIT_REFUSAL));
      tx.onabort = () => reject(new Error(COMMIT_REFUSAL));
    });
  },
};

export type IdbStorage = typeof idbStorage;

// For tests: a fresh database connection and empty held-back set.
export function resetIdbStorageForTests(): void {
  heldBack.clear();
  listeners.clear();
  persistAsked = false;
  void dbPromise?.then((db) => db.close()).catch(() => {});
  dbPromise = null;
}
