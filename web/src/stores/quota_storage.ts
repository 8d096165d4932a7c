// Web storage for most persisted stores ("storage-quota"). A write that runs
// out of quota tells the page ("kh:storage-quota-exceeded" {key}) and logs;
// no stored record is ever deleted to make room, because web storage may
// hold the only copy of what a failed database write left behind.
import type { StateStorage } from "zustand/middleware";
import { logger } from "../bridge/logger";
import { envelopeStorage } from "./json_storage";
import { isQuotaError, readWebStorage, removeWebStorage, webStorage, writeWebStorage } from "./web_storage";

export const QUOTA_EXCEEDED_EVENT = "kh:storage-quota-exceeded";

export function reportQuotaExceeded(key: string): void {
  try {
    window.dispatchEvent(new CustomEvent(QUOTA_EXCEEDED_EVENT, { detail: { key } }));
  } catch {
    // no window: the log line below still tells
  }
  logger.warn(`[storage-quota] QuotaExceededError for "${key}" — data not persisted`);
}

export const quotaTextStorage: StateStorage<void> = {
  getItem: (key) => readWebStorage(key),
  setItem: (key, value) => {
    try {
      writeWebStorage(key, value, true);
    } catch (error) {
      if (isQuotaError(error)) reportQuotaExceeded(key);
      else throw error;
    }
  },
  removeItem: (key) => removeWebStorage(key),
};

export const plainTextStorage: StateStorage<void> = {
  getItem: (key) => readWebStorage(key),
  setItem: (key, value) => {
    writeWebStorage(key, value);
  },
  removeItem: (key) => removeWebStorage(key),
};

// The envelope storages; nothing when web storage cannot be reached at all,
// so the store works unpersisted.
export function quotaStorage<S>() {
  return webStorage() ? envelopeStorage<S>(quotaTextStorage) : undefined;
}
export function plainStorage<S>() {
  return webStorage() ? envelopeStorage<S>(plainTextStorage) : undefined;
}
