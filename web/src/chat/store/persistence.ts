// Flushing the conversation writer and confirming what reached storage.
import { logger } from "../../bridge/logger";
import { idbStorage } from "../../stores/idb_storage";
import { parseEnvelope } from "../../stores/json_storage";
import { chatWriter, CHAT_STORE_KEY, useChatStore } from "./chat_store";
import { normalizeMemoryScope } from "./conversation_ops";
import type { PersistedChat } from "./types";

export const CHAT_FLUSH_DEADLINE_MS = 5000;
export const FLUSH_DEADLINE_LOG =
  "[turn] the finished turn did not reach the store before the deadline — reporting it finished anyway";

// Settles when no conversation write is pending or running.
export function flushChatPersist(): Promise<void> {
  return chatWriter.flush();
}

// Waits for the finished turn to reach the store, at most `deadlineMs`.
export async function waitForChatFlush(deadlineMs = CHAT_FLUSH_DEADLINE_MS): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<"late">((resolve) => {
    timer = setTimeout(() => resolve("late"), deadlineMs);
  });
  try {
    const outcome = await Promise.race([flushChatPersist().then(() => "done" as const), deadline]);
    if (outcome === "late") logger.warn(FLUSH_DEADLINE_LOG);
  } catch {
    // a failed write was logged by the writer
  } finally {
    clearTimeout(timer);
  }
}

// Sets the conversation's memory scope, flushes, and answers whether the
// stored copy carries it (false on any failure).
export async function persistConversationMemoryScope(conversationId: string, scope: string | null): Promise<boolean> {
  try {
    useChatStore.getState().setConversationMemoryScope(conversationId, scope);
    await flushChatPersist();
    const text = await idbStorage.getItem(CHAT_STORE_KEY);
    const stored = parseEnvelope<PersistedChat>(text)?.state;
    const conversation = stored?.conversations?.find((entry) => entry?.id === conversationId);
    if (!conversation) return false;
    return (conversation.memoryScope ?? undefined) === normalizeMemoryScope(scope);
  } catch {
    return false;
  }
}
