// The start-up restore: after an update or a wiped web view the stores come
// back from the backend's store backup, chats the store never saved are
// recovered once, and document chunks and memory vectors are restored.
import { backendCall } from "../../bridge/backend";
import { logger } from "../../bridge/logger";
import { BACKUP_KEYS, DATABASE_KEYS, RESTORE_COMPLETE_KEY } from "../../stores/store_backup";
import { idbStorage } from "../../stores/idb_storage";
import { useSettingsStore } from "../../stores/settings_store";
import { readWebStorage, writeWebStorage } from "../../stores/web_storage";
import { errorText } from "../../stores/json_guards";
import { chatRestorePort, type RestoredConversation } from "./ports";
import { restoreRagBackup } from "./rag_backup";

export const CHAT_RECOVERY_KEY = "kh-chat-backup-recovery-v1";
export const DATABASE_RESTORED_SESSION_KEY = "kh-idb-restored";
export const RESTORE_FAILED_TEXT =
  "Your chats and settings could not be restored after the update. Nothing was deleted — the backup is still in the app data folder. Close Velto AI and reopen it to try again; if it stays empty, keep that folder before reinstalling.";

export type RestoreOutcome = "reload" | "done";

export interface RestoreHooks {
  reload(): void;
  // Shows the fresh-install failure in the shell's error banner.
  showError(text: string): void;
}

type Snapshot = Record<string, unknown>;

// Reads the newest store backup once per run; nothing when there is none.
function backupReader(): () => Promise<Snapshot | null> {
  let reading: Promise<Snapshot | null> | null = null;
  return () => {
    reading ??= (async () => {
      const text = await backendCall("restore_stores");
      if (text === null || text === undefined || text === "") return null;
      if (typeof text !== "string") throw new Error("The store backup is not text.");
      const parsed: unknown = JSON.parse(text);
      if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) throw new Error("The store backup is not a JSON object.");
      return parsed as Snapshot;
    })();
    return reading;
  };
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

function sessionMark(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}
function setSessionMark(key: string): void {
  try {
    sessionStorage.setItem(key, "1");
  } catch {
    // the next reload decides again
  }
}

// A key whose read fails is held back by the storage: it exists but cannot be
// read, so it is neither missing nor ever written over.
async function databaseKeyMissing(key: string): Promise<boolean> {
  const present = await idbStorage.hasKey(key);
  if (present !== undefined) return !present;
  return !(await idbStorage.getItem(key)) && !idbStorage.isHeldBack(key);
}

// Database-held stores that are empty here and not in the backup are written
// back; answers the keys written.
async function restoreDatabaseKeys(readBackup: () => Promise<Snapshot | null>): Promise<string[]> {
  let missing = false;
  for (const key of DATABASE_KEYS) if (await databaseKeyMissing(key)) missing = true;
  if (!missing) return [];
  const backup = await readBackup();
  const written: string[] = [];
  for (const key of DATABASE_KEYS) {
    const saved = backup?.[key];
    if (!nonEmptyText(saved)) continue;
    try {
      if ((await idbStorage.getItem(key)) || idbStorage.isHeldBack(key)) continue;
      await idbStorage.setItem(key, saved);
      written.push(key);
    } catch {
      // skipped; the count decides about the reload
    }
  }
  return written;
}

function timeOf(value: unknown): number {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string") {
    const parsed = Date.parse(value);
    if (Number.isFinite(parsed)) return parsed;
  }
  return 0;
}

// The backed-up conversations the store never saved: newer copies of local
// ones, and unknown ones newer than the newest local conversation.
export function recoverableChats(backupValue: unknown, local: readonly RestoredConversation[]): RestoredConversation[] {
  if (!nonEmptyText(backupValue)) return [];
  const parsed = JSON.parse(backupValue) as { state?: { conversations?: unknown } } | null;
  const saved = parsed?.state?.conversations;
  if (!Array.isArray(saved)) return [];
  const localById = new Map(local.map((conversation) => [conversation.id, conversation]));
  const newestLocal = local.reduce((newest, conversation) => Math.max(newest, timeOf(conversation.updatedAt)), -Infinity);
  const recovered: RestoredConversation[] = [];
  for (const item of saved) {
    if (!item || typeof item !== "object") continue;
    const conversation = item as RestoredConversation;
    if (typeof conversation.id !== "string" || !Array.isArray(conversation.messages)) continue;
    const mine = localById.get(conversation.id);
    const when = timeOf(conversation.updatedAt);
    if (mine ? timeOf(mine.updatedAt) < when : when > newestLocal) recovered.push(conversation);
  }
  return recovered;
}

async function recoverChats(readBackup: () => Promise<Snapshot | null>): Promise<void> {
  if (readWebStorage(CHAT_RECOVERY_KEY) === "1") return;
  const chat = chatRestorePort();
  if (!chat) return;
  try {
    await chat.whenHydrated();
    const backup = await readBackup();
    const recovered = recoverableChats(backup?.["chat-conversations"], chat.conversations());
    if (recovered.length > 0) {
      chat.importConversations(recovered, "merge");
      logger.info("[chat-backup-recovery] chats the store never saved came back from the native backup", { count: recovered.length });
    }
    writeWebStorage(CHAT_RECOVERY_KEY, "1");
  } catch (error) {
    logger.warn("[AppShell] chat recovery from the backup failed, will retry next launch", { error: errorText(error) });
  }
}

async function restoreReturning(hooks: RestoreHooks): Promise<RestoreOutcome> {
  const readBackup = backupReader();
  try {
    const written = await restoreDatabaseKeys(readBackup);
    if (written.length > 0) {
      logger.warn("[AppShell] IndexedDB stores were empty, restored from the appData backup", { keys: written });
      if (sessionMark(DATABASE_RESTORED_SESSION_KEY) !== "1") {
        setSessionMark(DATABASE_RESTORED_SESSION_KEY);
        hooks.reload();
        return "reload";
      }
    }
  } catch {
    // the stores stay as they are
  }
  await recoverChats(readBackup);
  await restoreRagBackup();
  return "done";
}

async function restoreFresh(hooks: RestoreHooks): Promise<RestoreOutcome> {
  let onboardingDone = false;
  try {
    onboardingDone = (await backendCall("is_onboarding_done")) === true;
  } catch {
    onboardingDone = false;
  }
  try {
    const backup = await backupReader()();
    let written = 0;
    for (const key of BACKUP_KEYS) {
      const saved = backup?.[key];
      if (!nonEmptyText(saved)) continue;
      try {
        if (DATABASE_KEYS.has(key)) await idbStorage.setItem(key, saved);
        else if (!writeWebStorage(key, saved)) continue;
        written++;
      } catch {
        // skipped; the count decides about the reload
      }
    }
    if (written > 0) {
      await restoreRagBackup();
      writeWebStorage(RESTORE_COMPLETE_KEY, "1");
      hooks.reload();
      return "reload";
    }
  } catch (error) {
    hooks.showError(`${RESTORE_FAILED_TEXT}\n\nDetails: ${errorText(error)}`);
  }
  if (onboardingDone) useSettingsStore.getState().updateSettings({ onboardingDone: true });
  return "done";
}

// A returning install has some backed-up store in web storage and a finished
// restore or first backup behind it.
export function isReturningInstall(): boolean {
  return readWebStorage(RESTORE_COMPLETE_KEY) !== null && BACKUP_KEYS.some((key) => readWebStorage(key) !== null);
}

export function runStoreRestore(hooks: RestoreHooks): Promise<RestoreOutcome> {
  return isReturningInstall() ? restoreReturning(hooks) : restoreFresh(hooks);
}
