// A small browser-database helper: one database with one object store whose
// values are kept under out-of-line keys. The connection opens on first use
// and is opened again after a failure or when another page upgrades it.
export interface ObjectDatabase<V> {
  get(key: string): Promise<V | undefined>;
  put(key: string, value: V): Promise<void>;
  delete(key: string): Promise<void>;
  clear(): Promise<void>;
  entries(): Promise<Array<[string, V]>>;
  putAll(values: Array<[string, V]>): Promise<void>;
  // For tests: forget the connection.
  close(): void;
}

export function objectDatabase<V>(name: string, version: number, storeName: string): ObjectDatabase<V> {
  let opening: Promise<IDBDatabase> | null = null;

  const open = (): Promise<IDBDatabase> => {
    if (opening) return opening;
    const attempt = new Promise<IDBDatabase>((resolve, reject) => {
      if (typeof indexedDB === "undefined") {
        reject(new Error("indexedDB unavailable"));
        return;
      }
      let request: IDBOpenDBRequest;
      try {
        request = indexedDB.open(name, version);
      } catch (error) {
        reject(error);
        return;
      }
      request.onupgradeneeded = () => {
        if (!request.result.objectStoreNames.contains(storeName)) request.result.createObjectStore(storeName);
      };
      request.onsuccess = () => {
        const db = request.result;
        db.onversionchange = () => {
          db.close();
          if (opening === attempt) opening = null;
        };
        resolve(db);
      };
      request.onerror = () => reject(request.error ?? new Error(`could not open ${name}`));
      request.onblocked = () => reject(new Error(`opening ${name} is blocked`));
    });
    opening = attempt;
    attempt.catch(() => {
      if (opening === attempt) opening = null;
    });
    return attempt;
  };

  const run = async <T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T> | void): Promise<T | undefined> => {
    const db = await open();
    return new Promise<T | undefined>((resolve, reject) => {
      const tx = db.transaction(storeName, mode);
      const request = work(tx.objectStore(storeName));
      tx.oncomplete = () => resolve(request ? request.result : undefined);
      tx.onerror = () => reject(tx.error ?? new Error(`${name}: transaction failed`));
      tx.onabort = () => reject(tx.error ?? new Error(`${name}: transaction aborted`));
    });
  };

  return {
    get: (key) => run<V>("readonly", (store) => store.get(key) as IDBRequest<V>),
    put: async (key, value) => {
      await run("readwrite", (store) => store.put(value, key));
    },
    delete: async (key) => {
      await run("readwrite", (store) => store.delete(key));
    },
    clear: async () => {
      await run("readwrite", (store) => store.clear());
    },
    entries: async () => {
      const db = await open();
      return new Promise<Array<[string, V]>>((resolve, reject) => {
        const tx = db.transaction(storeName, "readonly");
        const store = tx.objectStore(storeName);
        const keys = store.getAllKeys();
        const values = store.getAll();
        tx.oncomplete = () => resolve(keys.result.map((key, i) => [String(key), values.result[i] as V]));
        tx.onerror = () => reject(tx.error ?? new Error(`${name}: read failed`));
        tx.onabort = () => reject(tx.error ?? new Error(`${name}: read aborted`));
      });
    },
    putAll: async (values) => {
      await run("readwrite", (store) => {
        for (const [key, value] of values) store.put(value, key);
      });
    },
    close: () => {
      void opening?.then((db) => db.close()).catch(() => {});
      opening = null;
    },
  };
}
