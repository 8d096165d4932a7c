// Backups while the window is open: the store backup at once, every 5 s and
// 1 s after the last chat change; the RAG backup at once and every 30 s;
// both again before the page unloads. Never two of one kind at once.
import { backendCall } from "../../bridge/backend";
import { backupStores, backupStoresFromCache } from "../../stores/store_backup";
import { chatRestorePort } from "./ports";
import { ragBackupBody } from "./rag_backup";

export const STORE_BACKUP_INTERVAL_MS = 5_000;
export const CHAT_CHANGE_DELAY_MS = 1_000;
export const RAG_BACKUP_INTERVAL_MS = 30_000;

export function startBackupTriggers(): () => void {
  let storeRunning = false;
  const storeBackup = () => {
    if (storeRunning) return;
    storeRunning = true;
    void backupStores()
      .catch(() => {})
      .finally(() => (storeRunning = false));
  };

  let ragRunning = false;
  let lastRag = -Infinity;
  const ragBackup = (evenIfRecent = false) => {
    if (ragRunning) return;
    if (!evenIfRecent && Date.now() - lastRag < RAG_BACKUP_INTERVAL_MS) return;
    ragRunning = true;
    lastRag = Date.now();
    void (async () => {
      const body = await ragBackupBody();
      await backendCall("backup_rag_chunks", { data: JSON.stringify(body) });
    })()
      .catch(() => {})
      .finally(() => (ragRunning = false));
  };

  let chatTimer: ReturnType<typeof setTimeout> | null = null;
  const unsubscribeChat =
    chatRestorePort()?.subscribe(() => {
      if (chatTimer !== null) clearTimeout(chatTimer);
      chatTimer = setTimeout(() => {
        chatTimer = null;
        storeBackup();
      }, CHAT_CHANGE_DELAY_MS);
    }) ?? (() => {});

  storeBackup();
  ragBackup();
  const storeTimer = setInterval(storeBackup, STORE_BACKUP_INTERVAL_MS);
  const ragTimer = setInterval(() => ragBackup(), RAG_BACKUP_INTERVAL_MS);

  const stop = () => {
    clearInterval(storeTimer);
    clearInterval(ragTimer);
    if (chatTimer !== null) clearTimeout(chatTimer);
    unsubscribeChat();
    window.removeEventListener("beforeunload", onUnload);
  };
  const onUnload = () => {
    stop();
    backupStoresFromCache();
    ragBackup(true);
  };
  window.addEventListener("beforeunload", onUnload);
  return stop;
}
