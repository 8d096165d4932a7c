// A persist storage that coalesces a stream of state changes into few writes:
// a write waits for `waitMs` of quiet but never longer than `maxWaitMs` after
// the first unwritten change, only the newest state is written, and one write
// loop runs at a time. `prepare` may rewrite the state just before it is
// written (the attachment migration uses it).
import type { PersistStorage, StorageValue } from "zustand/middleware";
import { logger } from "../bridge/logger";

export interface TextBackend {
  getItem: (key: string) => string | null | Promise<string | null>;
  setItem: (key: string, text: string) => unknown;
  removeItem: (key: string) => unknown;
}

export interface CoalescedOptions<S> {
  waitMs?: number;
  maxWaitMs?: number;
  prepare?: (state: S) => S | Promise<S>;
  prepared?: (unprepared: S, written: S) => void;
  ready?: () => boolean;
  // Flush when the page is hidden or unloaded.
  flushOnHide?: boolean;
}

export interface CoalescedStorage<S> extends PersistStorage<S, void> {
  flush: () => Promise<void>;
}

export function coalescedStorage<S>(backend: TextBackend, options: CoalescedOptions<S> = {}): CoalescedStorage<S> {
  const waitMs = options.waitMs ?? 250;
  const maxWaitMs = options.maxWaitMs ?? 2000;
  let pending: { key: string; value: StorageValue<S> } | null = null;
  let firstPendingAt = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let loop: Promise<void> | null = null;

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  async function writeOne(key: string, value: StorageValue<S>): Promise<void> {
    let state = value.state;
    try {
      if (options.prepare) state = await options.prepare(value.state);
    } catch {
      logger.warn("[coalescedStorage] prepare failed, writing the state as it is");
      state = value.state;
    }
    try {
      await backend.setItem(key, JSON.stringify({ ...value, state }));
    } catch {
      logger.error("[coalescedStorage] persist write failed");
      return;
    }
    if (state !== value.state) {
      try {
        options.prepared?.(value.state, state);
      } catch {
        // the write itself landed
      }
    }
  }

  function runLoop(): Promise<void> {
    if (loop) return loop;
    loop = (async () => {
      try {
        while (pending) {
          clearTimer();
          const next = pending;
          pending = null;
          if (options.ready && !options.ready()) continue;
          await writeOne(next.key, next.value);
        }
      } finally {
        loop = null;
      }
    })();
    return loop;
  }

  const storage: CoalescedStorage<S> = {
    async getItem(key) {
      const text = await backend.getItem(key);
      if (text === null || text === undefined) return null;
      try {
        return JSON.parse(text) as StorageValue<S>;
      } catch {
        logger.warn("[coalescedStorage] persisted state is not valid JSON, ignoring");
        return null;
      }
    },
    setItem(key, value) {
      if (options.ready && !options.ready()) return;
      const now = Date.now();
      if (!pending) firstPendingAt = now;
      pending = { key, value };
      clearTimer();
      const delay = Math.max(0, Math.min(waitMs, firstPendingAt + maxWaitMs - now));
      timer = setTimeout(() => {
        timer = null;
        void runLoop();
      }, delay);
    },
    removeItem(key) {
      pending = null;
      clearTimer();
      void Promise.resolve(backend.removeItem(key)).catch(() => {});
    },
    async flush() {
      if (pending) await runLoop();
      else if (loop) await loop;
      if (pending) await runLoop();
    },
  };

  if (options.flushOnHide && typeof window !== "undefined" && typeof document !== "undefined") {
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") void storage.flush();
    });
    window.addEventListener("pagehide", () => void storage.flush());
  }
  return storage;
}
