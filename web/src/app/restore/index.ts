// The start-up restore gate, the store restore that fills it, and the backup
// triggers that start once it opens.
import { registerStartupRestore, useRestoreGateStore } from "./restore_gate";
import { startBackupTriggers } from "./backup_triggers";
import { runStoreRestore } from "./startup_restore";
import "./chat_link";

export { registerStartupRestore, runStartupRestore, hasStartupRestore, useRestoreGateStore, type StartupRestore } from "./restore_gate";
export {
  runStoreRestore,
  recoverableChats,
  isReturningInstall,
  RESTORE_FAILED_TEXT,
  CHAT_RECOVERY_KEY,
  DATABASE_RESTORED_SESSION_KEY,
  type RestoreHooks,
  type RestoreOutcome,
} from "./startup_restore";
export { startBackupTriggers, STORE_BACKUP_INTERVAL_MS, CHAT_CHANGE_DELAY_MS, RAG_BACKUP_INTERVAL_MS } from "./backup_triggers";
export { ragBackupBody, restoreRagBackup, MEMORY_VECTORS_KEY } from "./rag_backup";
export {
  registerChatRestorePort,
  type ChatRestorePort,
  type RestoredConversation,
} from "./ports";

// Backups start after the restore, and never before it: a backup of stores
// still empty would replace the good one.
registerStartupRestore(async () => {
  const outcome = await runStoreRestore({
    reload: () => window.location.reload(),
    showError: (text) => useRestoreGateStore.setState({ error: text }),
  });
  if (outcome === "done") void Promise.resolve().then(startBackupTriggers);
});
