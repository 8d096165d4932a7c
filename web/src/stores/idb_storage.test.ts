import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { coalescedStorage } from "./coalesced_storage";
import { COMMIT_REFUSAL, IDB_NAME, idbStorage, resetIdbStorageForTests } from "./idb_storage";
import { orderedStorage } from "./ordered_storage";

async function freshDatabase() {
  resetIdbStorageForTests();
  await new Promise<void>((resolve) => {
    const request = indexedDB.deleteDatabase(IDB_NAME);
    request.onsuccess = request.onerror = request.onblocked = () => resolve();
  });
}

function failReads() {
  return vi.spyOn(IDBObjectStore.prototype, "get").mockImplementation(() => {
    throw new Error("read broken");
  });
}

beforeEach(async () => {
  await freshDatabase();
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("idbStorage", () => {
  it("held back: a failed read hydrates from web storage, writes are refused while the database has the key, released when not", async () => {
    await idbStorage.setItem("chat-conversations", "db-copy");
    localStorage.setItem("chat-conversations", "web-copy");
    const reads = failReads();
    expect(await idbStorage.getItem("chat-conversations")).toBe("web-copy");
    expect(idbStorage.isHeldBack("chat-conversations")).toBe(true);
    reads.mockRestore();

    await idbStorage.setItem("chat-conversations", "newer");
    expect(await idbStorage.hasKey("chat-conversations")).toBe(true);
    expect(idbStorage.isHeldBack("chat-conversations")).toBe(true);
    expect(await idbStorage.getItem("chat-conversations")).toBe("db-copy");

    // A key that the database does not hold is released by the write.
    localStorage.setItem("staged-changes", "web");
    const again = failReads();
    await idbStorage.getItem("staged-changes");
    again.mockRestore();
    const heard: [string, string | undefined][] = [];
    const stop = idbStorage.onWrite((key, text) => heard.push([key, text]));
    await idbStorage.setItem("staged-changes", "fresh");
    stop();
    expect(idbStorage.isHeldBack("staged-changes")).toBe(false);
    expect(heard).toEqual([["staged-changes", "fresh"]]);
    expect(await idbStorage.getItem("staged-changes")).toBe("fresh");
  });

  it("read moves a web-storage copy into the database, but not '[object Object]'", async () => {
    localStorage.setItem("k1", "moved");
    expect(await idbStorage.getItem("k1")).toBe("moved");
    expect(localStorage.getItem("k1")).toBeNull();
    expect(await idbStorage.hasKey("k1")).toBe(true);
    localStorage.setItem("k2", "[object Object]");
    expect(await idbStorage.getItem("k2")).toBeNull();
  });

  it("a failing database write falls back to web storage up to the size cap", async () => {
    const put = vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(() => {
      throw new Error("write broken");
    });
    await idbStorage.setItem("small", "x");
    expect(localStorage.getItem("small")).toBe("x");
    await idbStorage.setItem("huge", "y".repeat(4_194_305));
    expect(localStorage.getItem("huge")).toBeNull();
    put.mockRestore();
  });

  it.each([
    { name: "unchanged text is replaced", stored: "v1", expected: "v1", valid: true, answer: true, after: "v2" },
    { name: "absent key with null expected", stored: null, expected: null, valid: true, answer: true, after: "v2" },
    { name: "changed text is left", stored: "other", expected: "v1", valid: true, answer: false, after: "other" },
    { name: "an invalid test leaves it", stored: "v1", expected: "v1", valid: false, answer: false, after: "v1" },
  ])("commitIfUnchanged: $name", async ({ stored, expected, valid, answer, after }) => {
    if (stored !== null) await idbStorage.setItem("velto-ai-memory", stored);
    expect(await idbStorage.commitIfUnchanged("velto-ai-memory", expected, "v2", () => valid)).toBe(answer);
    expect(await idbStorage.getItem("velto-ai-memory")).toBe(after);
  });

  it("commitIfUnchanged is refused while web storage has a copy or the key is held back", async () => {
    localStorage.setItem("velto-ai-memory", "copy");
    await expect(idbStorage.commitIfUnchanged("velto-ai-memory", null, "v", () => true)).rejects.toThrow(COMMIT_REFUSAL);
    const reads = failReads();
    await idbStorage.getItem("velto-ai-memory");
    reads.mockRestore();
    localStorage.clear();
    await expect(idbStorage.commitIfUnchanged("velto-ai-memory", null, "v", () => true)).rejects.toThrow(COMMIT_REFUSAL);
  });
});

describe("coalescedStorage", () => {
  function recorder() {
    const writes: { at: number; text: string }[] = [];
    const backend = {
      getItem: (key: string) => localStorage.getItem(key),
      setItem: (_key: string, text: string) => void writes.push({ at: Date.now(), text }),
      removeItem: () => {},
    };
    return { writes, backend };
  }

  it("ten changes within 200 ms give one write of the newest state", async () => {
    vi.useFakeTimers();
    const { writes, backend } = recorder();
    const storage = coalescedStorage<{ n: number }>(backend);
    for (let n = 0; n < 10; n++) {
      storage.setItem("k", { state: { n }, version: 0 });
      await vi.advanceTimersByTimeAsync(20);
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes.map((w) => JSON.parse(w.text).state.n)).toEqual([9]);
  });

  it("a change every 100 ms for 5 s writes at least every 2 s", async () => {
    vi.useFakeTimers({ now: 0 });
    const { writes, backend } = recorder();
    const storage = coalescedStorage<{ n: number }>(backend);
    for (let n = 0; n < 50; n++) {
      storage.setItem("k", { state: { n }, version: 0 });
      await vi.advanceTimersByTimeAsync(100);
    }
    const times = [0, ...writes.map((w) => w.at), 5000];
    for (let i = 1; i < times.length; i++) expect(times[i] - times[i - 1]).toBeLessThanOrEqual(2000);
    expect(writes.length).toBeGreaterThanOrEqual(2);
  });

  it("a failing prepare writes the state unprepared; prepared hears about a change", async () => {
    const { writes, backend } = recorder();
    const failing = coalescedStorage<{ n: number }>(backend, {
      prepare: () => {
        throw new Error("nope");
      },
    });
    failing.setItem("k", { state: { n: 1 }, version: 3 });
    await failing.flush();
    expect(JSON.parse(writes[0].text)).toEqual({ state: { n: 1 }, version: 3 });

    const prepared = vi.fn();
    const changing = coalescedStorage<{ n: number }>(backend, { prepare: (s) => ({ n: s.n + 1 }), prepared });
    changing.setItem("k", { state: { n: 1 }, version: 0 });
    await changing.flush();
    expect(prepared).toHaveBeenCalledWith({ n: 1 }, { n: 2 });
  });

  it("text that is not JSON counts as absent", async () => {
    localStorage.setItem("k", "{broken");
    const { backend } = recorder();
    expect(await coalescedStorage(backend).getItem("k")).toBeNull();
  });
});

describe("orderedStorage", () => {
  it("runs writes in call order even when an earlier write is slower", async () => {
    const landed: string[] = [];
    const backend = {
      getItem: () => landed.at(-1) ?? null,
      setItem: (_k: string, text: string) =>
        new Promise<void>((resolve) => setTimeout(() => resolve(void landed.push(text)), text === "slow" ? 20 : 0)),
      removeItem: () => {},
    };
    const storage = orderedStorage(backend);
    const a = storage.setItem("velto-ai-memory", "slow");
    const b = storage.setItem("velto-ai-memory", "fast");
    await Promise.all([a, b]);
    expect(landed).toEqual(["slow", "fast"]);
    expect(storage.lastText()).toBe("fast");
    expect(storage.revision()).toBe(2);
  });
});
