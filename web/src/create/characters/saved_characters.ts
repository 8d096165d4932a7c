// Characters saved in the browser database "kh-saved-characters": a name and
// up to 30 photos each, for Edit references or a training set. Without the
// browser database they live in memory for the session.
export const SAVED_DB_NAME = "kh-saved-characters";
const STORE_NAME = "characters";
const DB_VERSION = 1;
export const SAVED_PHOTO_LIMIT = 30;
export const SAVED_NAME_LIMIT = 40;

export interface SavedPhoto {
  type: string;
  bytes: ArrayBuffer;
}

export interface SavedCharacter {
  id: string;
  name: string;
  createdAt: number;
  photos: SavedPhoto[];
}

export interface SaveOutcome {
  character: SavedCharacter;
  added: number;
  dropped: number;
  merged: boolean;
}

export const NO_NAME_TEXT = "Give the character a name.";
export const NO_PHOTOS_TEXT = "Add at least one frame first.";
export const fullText = (name: string) => `${name} already has ${SAVED_PHOTO_LIMIT} photos, the most a character keeps.`;

/** A name as stored: white space runs made single, trimmed, 40 characters. */
export function cleanSavedName(name: string): string {
  return name.replace(/\s+/g, " ").trim().slice(0, SAVED_NAME_LIMIT).trim();
}

let opening: Promise<IDBDatabase> | null = null;
const listeners = new Set<() => void>();

/** Calls `listener` after every save or delete; answers the unsubscribe. */
export function onSavedCharactersChanged(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function changed(): void {
  for (const listener of listeners) listener();
}
const memory = new Map<string, SavedCharacter>();

function hasIndexedDb(): boolean {
  return typeof indexedDB !== "undefined" && indexedDB !== null;
}

/** The one shared connection; a failed or blocked open is forgotten so the next use tries again. */
function openDb(): Promise<IDBDatabase> {
  if (opening) return opening;
  const attempt = new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(SAVED_DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(STORE_NAME)) db.createObjectStore(STORE_NAME, { keyPath: "id" });
    };
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => {
        db.close();
        opening = null;
      };
      resolve(db);
    };
    request.onerror = () => reject(request.error ?? new Error("indexedDB open failed"));
    request.onblocked = () => reject(new Error("indexedDB open blocked"));
  });
  opening = attempt;
  attempt.catch(() => {
    if (opening === attempt) opening = null;
  });
  return attempt;
}

function done<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function withStore<T>(mode: IDBTransactionMode, use: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openDb();
  const tx = db.transaction(STORE_NAME, mode);
  const result = await done(use(tx.objectStore(STORE_NAME)));
  await new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error("The save was aborted."));
  });
  return result;
}

async function readAll(): Promise<SavedCharacter[]> {
  if (!hasIndexedDb()) return [...memory.values()];
  return withStore("readonly", (store) => store.getAll() as IDBRequest<SavedCharacter[]>);
}

async function write(character: SavedCharacter): Promise<void> {
  if (!hasIndexedDb()) memory.set(character.id, character);
  else await withStore("readwrite", (store) => store.put(character));
  changed();
}

/** The saved characters that hold photos, newest first. */
export async function listSavedCharacters(): Promise<SavedCharacter[]> {
  const all = await readAll();
  return all.filter((c) => c.photos.length > 0).sort((a, b) => b.createdAt - a.createdAt);
}

function newId(): string {
  return typeof crypto !== "undefined" && "randomUUID" in crypto ? crypto.randomUUID() : `${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

/** Saves photos under a name: a saved character of that name (any case) receives them up to 30 in all. */
export async function saveCharacter(name: string, photos: readonly SavedPhoto[]): Promise<SaveOutcome> {
  const clean = cleanSavedName(name);
  if (!clean) throw new Error(NO_NAME_TEXT);
  if (!photos.length) throw new Error(NO_PHOTOS_TEXT);
  const all = await readAll();
  const existing = all.find((c) => c.name.toLowerCase() === clean.toLowerCase());
  if (existing) {
    const room = SAVED_PHOTO_LIMIT - existing.photos.length;
    if (room <= 0) throw new Error(fullText(existing.name));
    const added = photos.slice(0, room);
    const character = { ...existing, photos: [...existing.photos, ...added] };
    await write(character);
    return { character, added: added.length, dropped: photos.length - added.length, merged: true };
  }
  const added = photos.slice(0, SAVED_PHOTO_LIMIT);
  const character: SavedCharacter = { id: newId(), name: clean, createdAt: Date.now(), photos: [...added] };
  await write(character);
  return { character, added: added.length, dropped: photos.length - added.length, merged: false };
}

export async function deleteSavedCharacter(id: string): Promise<void> {
  if (!hasIndexedDb()) memory.delete(id);
  else await withStore("readwrite", (store) => store.delete(id));
  changed();
}

/** For tests: forgets the shared connection and the memory shelf. */
export function resetSavedCharactersForTests(): void {
  void opening?.then((db) => db.close()).catch(() => undefined);
  opening = null;
  memory.clear();
}
