// The store backup: a snapshot of every persisted store handed to the backend
// (`backup_stores`), so that an update or a wiped web storage loses nothing.
// One write runs at a time with at most one pending body; a snapshot equal to
// the newest known body is not sent again.
import { backendCall } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { idbStorage } from "./idb_storage";
import { blankSecrets } from "./secret_fields";
import { readWebStorage, writeWebStorage } from "./web_storage";

export const BACKUP_KEYS = [
  "chat-conversations",
  "chat-settings",
  "chat-models",
  "kh-providers",
  "create-store",
  "velto-ai-codex",
  "velto-ai-permissions",
  "velto-ai-mcp-servers",
  "velto-ai-agent-mode",
  "velto-ai-memory",
  "velto-ai-agent-workflows",
  "velto-ai-agent",
  "velto-ai-voice",
  "kh-benchmark-store",
  "kh-update-checker-v2",
  "rag-store",
  "workflow-store",
  "re-durer-catalog",
  "re-durer-gate",
  "kh_cloud_notice",
  "kh_comfy_notice",
  "velto-ai-model-health",
  "velto-ai-agent-goal",
  "velto-ai-computer",
  "KH-create-orders",
  "staged-changes",
  "velto-ai-todos",
  "velto-ai-ui",
  "kh_release_notes",
  "velto-ai-downloads",
  "kh-local-api",
] as const;

export const DATABASE_KEYS: ReadonlySet<string> = new Set(["chat-conversations", "velto-ai-memory", "staged-changes"]);
export const RESTORE_COMPLETE_KEY = "kh-restore-complete";

export type BackupAnswer = "written" | "unchanged" | "held-back";
type Body = Map<string, string>;

// ---- the database cache, fed by the database storage's write listener ----------

const cache = new Map<string, string>();
const cacheLoaded = new Set<string>();
idbStorage.onWrite((key, text) => {
  if (!DATABASE_KEYS.has(key)) return;
  cacheLoaded.add(key);
  if (text === undefined) cache.delete(key);
  else cache.set(key, text);
});

// The attachment migration registers its pending test here.
let migrationPending: () => boolean = () => false;
export function setAttachmentMigrationPending(test: () => boolean): void {
  migrationPending = test;
}

async function databaseValue(key: string): Promise<string> {
  if (!cacheLoaded.has(key)) {
    const text = await idbStorage.getItem(key);
    if (!idbStorage.isHeldBack(key)) {
      cacheLoaded.add(key);
      if (text) cache.set(key, text);
    }
  }
  if (idbStorage.isHeldBack(key)) return "";
  return cache.get(key) ?? "";
}

function cachedDatabaseValue(key: string): string {
  if (idbStorage.isHeldBack(key)) return "";
  return cache.get(key) ?? "";
}

function heldBackKeys(): string[] {
  return BACKUP_KEYS.filter((key) => DATABASE_KEYS.has(key) && idbStorage.isHeldBack(key));
}

function snapshot(readDatabase: (key: string) => string): Body {
  const body: Body = new Map();
  for (const key of BACKUP_KEYS) {
    const text = DATABASE_KEYS.has(key) ? readDatabase(key) : readWebStorage(key) ?? "";
    if (text) body.set(key, blankSecrets(key, text));
  }
  return body;
}

async function snapshotFromDatabase(): Promise<Body> {
  const values = new Map<string, string>();
  for (const key of BACKUP_KEYS) if (DATABASE_KEYS.has(key)) values.set(key, await databaseValue(key));
  return snapshot((key) => values.get(key) ?? "");
}

function sameBody(a: Body, b: Body | null): boolean {
  if (!b || a.size !== b.size) return false;
  for (const [key, value] of a) if (b.get(key) !== value) return false;
  return true;
}

// ---- one write in flight, one pending ------------------------------------------

let lastWritten: Body | null = null;
let inFlight: { body: Body } | null = null;
let pending: { body: Body; promise: Promise<void>; resolve: () => void; reject: (e: unknown) => void } | null = null;

function referenceBody(): Body | null {
  return pending?.body ?? inFlight?.body ?? lastWritten;
}

async function send(body: Body): Promise<void> {
  writeWebStorage(RESTORE_COMPLETE_KEY, "1");
  const data: Record<string, string> = { __ts: new Date().toISOString() };
  for (const [key, value] of body) data[key] = value;
  await backendCall("backup_stores", { data: JSON.stringify(data) });
  lastWritten = body;
}

function startWrite(body: Body): Promise<void> {
  inFlight = { body };
  const write = send(body);
  const next = () => {
    inFlight = null;
    const waiting = pending;
    pending = null;
    if (waiting) startWrite(waiting.body).then(waiting.resolve, waiting.reject);
  };
  write.then(next, next);
  return write;
}

// A body offered while a write runs becomes the pending body; a newer one
// replaces it, and its callers share the pending write's completion.
function offer(body: Body): Promise<void> {
  if (!inFlight) return startWrite(body);
  if (pending) {
    pending.body = body;
    return pending.promise;
  }
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  pending = { body, promise, resolve, reject };
  return promise;
}

function logIncomplete(text: string): void {
  const keys = heldBackKeys();
  if (keys.length) logger.warn(text, { keys });
}

export async function backupStores(): Promise<BackupAnswer> {
  if (migrationPending()) return "held-back";
  const body = await snapshotFromDatabase();
  logIncomplete("[store-backup] snapshot is incomplete — these stores are unreadable right now");
  if (sameBody(body, referenceBody())) return "unchanged";
  await offer(body);
  return "written";
}

// Synchronous, for page unload: the snapshot comes from the cache and web
// storage; the write is started and not awaited.
export function backupStoresFromCache(): BackupAnswer {
  try {
    if (migrationPending()) return "held-back";
    const body = snapshot(cachedDatabaseValue);
    logIncomplete("[store-backup] snapshot is incomplete — these stores are unreadable right now");
    if (sameBody(body, referenceBody())) return "unchanged";
    offer(body).catch(() => {});
    return "written";
  } catch {
    return "held-back";
  }
}

// Before an update is installed: always writes; answers whether it landed.
export async function backupStoresForUpdate(): Promise<boolean> {
  try {
    const body = await snapshotFromDatabase();
    logIncomplete("[store-backup] update-time snapshot is incomplete — unreadable stores keep their previous backup");
    await offer(body);
    return true;
  } catch {
    return false;
  }
}

// For tests: forget the written bodies and the database cache.
export function resetStoreBackupForTests(): void {
  lastWritten = null;
  inFlight = null;
  pending = null;
  cache.clear();
  cacheLoaded.clear();
  migrationPending = () => false;
}
