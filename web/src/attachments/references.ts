// Content-addressed storage of chat images: an image's base64 text is stored
// once under its SHA-256 and replaced by "kh-attachment:v1:<hash>". Inside the
// desktop shell the backend keeps the files; in a plain browser the database
// "kh-chat-attachments" does.
import { backendCall } from "../bridge/backend";
import { isDesktopShell } from "../bridge/shell";
import type { PreparedImage } from "./image_prepare";
import { TEXTS } from "./limits";
import { sha256OfText } from "./sha256";

export const REFERENCE_PREFIX = "kh-attachment:v1:";
const REFERENCE = /^kh-attachment:v1:([0-9a-f]{64})$/;
export const ATTACHMENT_DB = "kh-chat-attachments";
const ATTACHMENT_STORE = "images";

export class AttachmentError extends Error {}

export function isReference(text: unknown): text is string {
  return typeof text === "string" && text.startsWith(REFERENCE_PREFIX);
}

export function idOfReference(text: string): string {
  const match = REFERENCE.exec(text);
  if (!match) throw new AttachmentError(TEXTS.invalidReference);
  return match[1];
}

// ---- the browser database ----------------------------------------------------------

let dbPromise: Promise<IDBDatabase> | null = null;

function openDb(): Promise<IDBDatabase> {
  if (dbPromise) return dbPromise;
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(ATTACHMENT_DB, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(ATTACHMENT_STORE)) request.result.createObjectStore(ATTACHMENT_STORE);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error("indexedDB open blocked"));
  });
  dbPromise = opening;
  opening.catch(() => {
    if (dbPromise === opening) dbPromise = null;
  });
  return opening;
}

async function dbPut(id: string, data: string): Promise<void> {
  const db = await openDb();
  await new Promise<void>((resolve, reject) => {
    const tx = db.transaction(ATTACHMENT_STORE, "readwrite");
    tx.objectStore(ATTACHMENT_STORE).put(data, id);
    tx.oncomplete = () => resolve();
    tx.onerror = tx.onabort = () => reject(tx.error);
  });
}

async function dbGet(id: string): Promise<unknown> {
  const db = await openDb();
  return new Promise((resolve, reject) => {
    const request = db.transaction(ATTACHMENT_STORE, "readonly").objectStore(ATTACHMENT_STORE).get(id);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function resetAttachmentDbForTests(): void {
  void dbPromise?.then((db) => db.close()).catch(() => {});
  dbPromise = null;
}

// ---- store and resolve ----------------------------------------------------------------

const hashes = new WeakMap<object, Promise<string>>();

function hashOf(image: PreparedImage): Promise<string> {
  let hash = hashes.get(image);
  if (!hash) {
    hash = sha256OfText(image.data);
    hashes.set(image, hash);
  }
  return hash;
}

export async function storeImage(image: PreparedImage): Promise<PreparedImage> {
  if (isReference(image.data)) return image;
  const id = await hashOf(image);
  try {
    if (isDesktopShell()) await backendCall("write_chat_attachment", { id, data: image.data });
    else await dbPut(id, image.data);
  } catch {
    throw new AttachmentError(TEXTS.saveFailed);
  }
  return { ...image, data: REFERENCE_PREFIX + id };
}

export async function resolveImageData(data: string): Promise<string> {
  if (!isReference(data)) return data;
  const id = idOfReference(data);
  let stored: unknown;
  try {
    stored = isDesktopShell() ? await backendCall("read_chat_attachment", { id }) : await dbGet(id);
  } catch {
    throw new AttachmentError(TEXTS.missingAttachment);
  }
  if (typeof stored !== "string" || !stored) throw new AttachmentError(TEXTS.missingAttachment);
  return stored;
}
