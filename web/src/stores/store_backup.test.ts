import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { IDB_NAME, idbStorage, resetIdbStorageForTests } from "./idb_storage";
import { QUOTA_EXCEEDED_EVENT, quotaTextStorage } from "./quota_storage";
import {
  backupStores,
  backupStoresForUpdate,
  backupStoresFromCache,
  resetStoreBackupForTests,
  setAttachmentMigrationPending,
} from "./store_backup";

let shell: FakeShell;
let sent: Record<string, string>[];

beforeEach(async () => {
  resetIdbStorageForTests();
  await new Promise<void>((resolve) => {
    const r = indexedDB.deleteDatabase(IDB_NAME);
    r.onsuccess = r.onerror = r.onblocked = () => resolve();
  });
  resetStoreBackupForTests();
  localStorage.clear();
  sent = [];
  shell = installFakeShell({ backup_stores: ({ data }) => void sent.push(JSON.parse(data as string)) });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

describe("store backup", () => {
  it("writes once, then answers unchanged without calling the backend", async () => {
    localStorage.setItem("chat-settings", '{"state":{},"version":23}');
    expect(await backupStores()).toBe("written");
    expect(localStorage.getItem("kh-restore-complete")).toBe("1");
    expect(await backupStores()).toBe("unchanged");
    expect(backupStoresFromCache()).toBe("unchanged");
    expect(shell.calls.length).toBe(1);
    expect(Object.keys(sent[0])).toEqual(["__ts", "chat-settings"]);
  });

  it("keys in order, database-held stores from the write cache", async () => {
    localStorage.setItem("kh-local-api", '{"state":{}}');
    localStorage.setItem("chat-models", "m");
    await idbStorage.setItem("chat-conversations", "convs");
    expect(await backupStores()).toBe("written");
    expect(Object.keys(sent[0])).toEqual(["__ts", "chat-conversations", "chat-models", "kh-local-api"]);
    expect(sent[0]["chat-conversations"]).toBe("convs");
  });

  it("two bodies offered during a write give exactly one more write, with the newer body", async () => {
    let release!: () => void;
    shell.handlers.backup_stores = ({ data }) =>
      new Promise<void>((resolve) => {
        sent.push(JSON.parse(data as string));
        release = resolve;
      });
    localStorage.setItem("chat-models", "1");
    const first = backupStores();
    await vi.waitFor(() => expect(sent.length).toBe(1));
    localStorage.setItem("chat-models", "2");
    const second = backupStores();
    localStorage.setItem("chat-models", "3");
    const third = backupStores();
    await new Promise((r) => setTimeout(r, 0));
    release();
    await first;
    await vi.waitFor(() => expect(sent.length).toBe(2));
    release();
    await Promise.all([second, third]);
    expect(sent.map((body) => body["chat-models"])).toEqual(["1", "3"]);
  });

  it("a failed backup_stores writes again next time", async () => {
    shell.handlers.backup_stores = () => Promise.reject("disk full");
    localStorage.setItem("chat-models", "1");
    await expect(backupStores()).rejects.toBe("disk full");
    shell.handlers.backup_stores = ({ data }) => void sent.push(JSON.parse(data as string));
    expect(await backupStores()).toBe("written");
    expect(await backupStoresForUpdate()).toBe(true);
    expect(sent.length).toBe(2);
  });

  it("held back while attachments migrate", async () => {
    setAttachmentMigrationPending(() => true);
    expect(await backupStores()).toBe("held-back");
    expect(backupStoresFromCache()).toBe("held-back");
    expect(shell.calls.length).toBe(0);
  });

  it("no key of any store reaches the backup", async () => {
    const KEYS = ["BSA-brave", "tvly-tavily", "sk-provider", "sk-displaced", "sk-entry", "civitai-key", "local-token"];
    localStorage.setItem(
      "chat-settings",
      JSON.stringify({ state: { settings: { braveApiKey: KEYS[0], tavilyApiKey: KEYS[1], temperature: 1 } }, version: 23 }),
    );
    localStorage.setItem(
      "kh-providers",
      JSON.stringify({
        state: {
          providers: { openai: { apiKey: KEYS[2], displaced: { apiKey: KEYS[3] } }, ollama: { enabled: true } },
          openaiEntries: [{ id: "e1", apiKey: KEYS[4] }],
        },
      }),
    );
    localStorage.setItem("workflow-store", JSON.stringify({ state: { civitaiApiKey: KEYS[5] } }));
    localStorage.setItem("kh-local-api", JSON.stringify({ state: { token: KEYS[6], port: 8129 } }));
    localStorage.setItem("chat-models", "{not json");
    await backupStores();
    const data = shell.calls[0].args.data as string;
    for (const key of KEYS) expect(data).not.toContain(key);
    expect(JSON.parse(sent[0]["kh-local-api"]).state.port).toBe(8129);
    expect(sent[0]["chat-models"]).toBe("{not json");
  });

  it("a held-back database store is left out of the snapshot", async () => {
    await idbStorage.setItem("chat-conversations", "earlier");
    resetStoreBackupForTests();
    resetIdbStorageForTests();
    const reads = vi.spyOn(IDBObjectStore.prototype, "get").mockImplementation(() => {
      throw new Error("broken");
    });
    localStorage.setItem("chat-models", "m");
    expect(await backupStores()).toBe("written");
    reads.mockRestore();
    expect(sent[0]["chat-conversations"]).toBeUndefined();
    expect(await idbStorage.getItem("chat-conversations")).toBe("earlier");
  });
});

describe("quota guard", () => {
  it("a quota failure deletes nothing and tells the page the key", () => {
    const conversations = Array.from({ length: 150 }, (_, i) => ({ id: `c${i}`, updatedAt: i }));
    localStorage.setItem("chat-conversations", JSON.stringify({ state: { conversations }, version: 0 }));
    const events: unknown[] = [];
    const onQuota = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener(QUOTA_EXCEEDED_EVENT, onQuota);
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => quotaTextStorage.setItem("chat-settings", "{}")).not.toThrow();
    setItem.mockRestore();
    window.removeEventListener(QUOTA_EXCEEDED_EVENT, onQuota);
    expect(events).toEqual([{ key: "chat-settings" }]);
    expect(JSON.parse(localStorage.getItem("chat-conversations")!).state.conversations).toHaveLength(150);
  });
});
