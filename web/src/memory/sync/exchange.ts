// One guarded conversation with the cloud's memory service: its own abort
// controller linked to the caller's, a 60 s bound, the signed-in owner
// checked before and after every step (and the exchange stopped the moment
// the account changes), size limits on every answer, and strict checks of
// the pages, writes and the previous copy it reads.
import { currentCloudSession, onCloudSessionChange, readClientSyncRows, verifiedTokenUser } from "../../cloud/session";
import { SITE_BASE_URL } from "../../site/site_config";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import {
  accountChangedError,
  cancelledError,
  invalidResponseError,
  MemorySyncError,
  SYNC_TEXTS,
} from "./errors";
import { isPlainObject, isValidMemoryId, MAX_MEMORY_PAYLOAD_BYTES, normalizeSyncedMemory, utf8Length } from "./normalize";
import { isCloudRecord, type CloudRecord } from "./records";

export const EXCHANGE_TIMEOUT_MS = 60_000;
export const MAX_ANSWER_BYTES = 2_000_000;
export const MAX_EXCHANGE_BYTES = 16_000_000;
export const MAX_PAGES = 1_000;
export const MAX_PAGE_RECORDS = 50;
export const SYNC_PATH = "/api/memory/sync";
export const LEGACY_PATH = "/api/memory/legacy";

export interface CloudExchange {
  readonly signal: AbortSignal;
  /** Throws once the exchange is aborted or the account is no longer the owner's. */
  check(): void;
  /** Runs one awaited step raced against the abort, with the checks before and after. */
  step<T>(work: () => Promise<T>): Promise<T>;
  pullAll(): Promise<CloudRecord[]>;
  write(id: string, expectedRevision: number, payload: object | null): Promise<CloudRecord>;
  readPrevious(): Promise<unknown[]>;
  finalizePrevious(previous: unknown[], revisions: Record<string, number>): Promise<void>;
}

function raceAbort<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    work.catch(() => undefined);
    return Promise.reject(signal.reason);
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

export async function runCloudExchange<T>(
  owner: string,
  outer: AbortSignal | undefined,
  work: (exchange: CloudExchange) => Promise<T>,
): Promise<T> {
  const controller = new AbortController();
  const signal = controller.signal;
  const stop = (reason: MemorySyncError) => {
    if (!signal.aborted) controller.abort(reason);
  };
  const onOuterAbort = () => stop(cancelledError());
  if (outer?.aborted) stop(cancelledError());
  else outer?.addEventListener("abort", onOuterAbort, { once: true });
  const timer = setTimeout(() => stop(new MemorySyncError("network", SYNC_TEXTS.timedOut)), EXCHANGE_TIMEOUT_MS);
  const accountIsOwner = () => {
    const account = useCloudAccountStore.getState();
    return account.status === "signed-in" && account.user?.id === owner;
  };
  const offAccount = useCloudAccountStore.subscribe(() => {
    if (!accountIsOwner()) stop(accountChangedError());
  });
  const offSession = onCloudSessionChange((session) => {
    if (session?.user.id !== owner) stop(accountChangedError());
  });

  let token = "";
  let received = 0;

  const check = () => {
    if (signal.aborted) throw signal.reason;
    if (!accountIsOwner()) throw accountChangedError();
  };
  const step = async <V>(run: () => Promise<V>): Promise<V> => {
    check();
    const value = await raceAbort(run(), signal);
    check();
    return value;
  };

  const readBody = async (response: Response): Promise<unknown> => {
    if (!response.body) throw invalidResponseError();
    const reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let size = 0;
    for (;;) {
      const { done, value } = await raceAbort(reader.read(), signal);
      if (done) break;
      size += value.byteLength;
      received += value.byteLength;
      if (size > MAX_ANSWER_BYTES || received > MAX_EXCHANGE_BYTES) {
        await reader.cancel().catch(() => undefined);
        throw invalidResponseError();
      }
      chunks.push(value);
    }
    const bytes = new Uint8Array(size);
    let offset = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, offset);
      offset += chunk.byteLength;
    }
    try {
      return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    } catch {
      throw invalidResponseError();
    }
  };

  const request = async (method: "GET" | "POST", path: string, query = "", body?: unknown): Promise<Record<string, unknown>> => {
    check();
    const response = await raceAbort(
      fetch(`${SITE_BASE_URL}${path}${query}`, {
        method,
        headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        credentials: "omit",
        redirect: "error",
        cache: "no-store",
        signal,
      }),
      signal,
    );
    if (!response.ok) {
      await response.body?.cancel().catch(() => undefined);
      if (response.status === 409) {
        throw new MemorySyncError("conflict", path === LEGACY_PATH ? SYNC_TEXTS.legacyConflict : SYNC_TEXTS.syncConflict);
      }
      throw new MemorySyncError("network", SYNC_TEXTS.network);
    }
    const answer = await readBody(response);
    if (!isPlainObject(answer) || answer.ownerId !== owner) {
      const error = accountChangedError();
      stop(error);
      throw error;
    }
    check();
    return answer;
  };

  const exchange: CloudExchange = {
    signal,
    check,
    step,

    async pullAll() {
      const records: CloudRecord[] = [];
      const seen = new Set<string>();
      let cursor: string | null = null;
      for (let page = 0; ; page++) {
        if (page >= MAX_PAGES) throw invalidResponseError();
        const query: string = cursor === null ? "" : `?after=${encodeURIComponent(cursor)}`;
        const answer = await request("GET", SYNC_PATH, query);
        const list = answer.records;
        if (!Array.isArray(list) || list.length > MAX_PAGE_RECORDS) throw invalidResponseError();
        for (const record of list) {
          if (!isCloudRecord(record) || seen.has(record.memory_id)) throw invalidResponseError();
          if (!record.deleted) {
            try {
              normalizeSyncedMemory(record.payload);
            } catch {
              throw invalidResponseError();
            }
          }
          seen.add(record.memory_id);
          records.push(record);
        }
        const next = answer.next;
        if (next === null) return records;
        const last = list.at(-1) as CloudRecord | undefined;
        if (!isValidMemoryId(next) || !last || next !== last.memory_id || next === cursor) throw invalidResponseError();
        cursor = next;
      }
    },

    async write(id, expectedRevision, payload) {
      const sound =
        isValidMemoryId(id) &&
        Number.isSafeInteger(expectedRevision) &&
        expectedRevision >= 0 &&
        (payload === null || ((payload as { id?: unknown }).id === id && utf8Length(JSON.stringify(payload)) <= MAX_MEMORY_PAYLOAD_BYTES));
      if (!sound) throw invalidResponseError();
      const answer = await request("POST", SYNC_PATH, "", { memoryId: id, expectedRevision, deleted: payload === null, payload });
      const record = answer.record;
      if (
        !isCloudRecord(record) ||
        record.memory_id !== id ||
        record.revision !== expectedRevision + 1 ||
        record.deleted !== (payload === null)
      ) {
        throw invalidResponseError();
      }
      return record;
    },

    async readPrevious() {
      check();
      let rows: unknown[];
      try {
        rows = await raceAbort(readClientSyncRows(owner, token, signal), signal);
      } catch (error) {
        if (signal.aborted) throw signal.reason;
        throw new MemorySyncError("network", SYNC_TEXTS.previousUnreadable, { cause: error });
      }
      check();
      if (rows.length === 0) return [];
      const row = rows[0];
      if (
        rows.length > 1 ||
        !isPlainObject(row) ||
        row.user_id !== owner ||
        !Array.isArray(row.memories) ||
        utf8Length(JSON.stringify(row.memories)) > MAX_ANSWER_BYTES
      ) {
        throw invalidResponseError();
      }
      return row.memories;
    },

    async finalizePrevious(previous, revisions) {
      const answer = await request("POST", LEGACY_PATH, "", {
        expectedMemories: previous,
        expectedRevisions: revisions,
        confirmDiscard: true,
      });
      if (answer.finalized !== true) throw invalidResponseError();
    },
  };

  try {
    const session = await step(() => currentCloudSession());
    if (!session?.access_token || session.user.id !== owner) throw accountChangedError();
    let checkedUser: string | null = null;
    try {
      checkedUser = await step(() => verifiedTokenUser(session.access_token, signal));
    } catch (error) {
      if (signal.aborted) throw signal.reason;
      if (error instanceof MemorySyncError) throw error;
    }
    if (checkedUser !== owner) throw accountChangedError();
    token = session.access_token;
    const result = await work(exchange);
    check();
    return result;
  } catch (error) {
    if (signal.aborted && signal.reason instanceof MemorySyncError) throw signal.reason;
    if (error instanceof MemorySyncError) throw error;
    throw new MemorySyncError("network", SYNC_TEXTS.network, { cause: error });
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener("abort", onOuterAbort);
    offAccount();
    offSession();
    controller.abort(cancelledError());
  }
}
