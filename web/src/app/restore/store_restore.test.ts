import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../../bridge/test_shell";
import type { ChatRestorePort, RestoredConversation } from "./ports";

// Each case loads a fresh module tree, the first one slowly.
vi.setConfig({ testTimeout: 30_000 });

// A fresh browser (database, web and session storage) and module tree per case.
let shell: FakeShell;
let reloads: number;
let banner: string | null;

type Modules = {
  restore: typeof import("./index");
  idb: typeof import("../../stores/idb_storage");
  settings: typeof import("../../stores/settings_store");
  memory: typeof import("../../memory");
  documents: typeof import("../../documents");
};

// `database` is written before any store module loads (and hydrates).
async function load(handlers: Record<string, Handler>, database: Record<string, string> = {}): Promise<Modules> {
  shell = installFakeShell({ log_write: () => null, secret_get: () => null, ...handlers });
  const idb = await import("../../stores/idb_storage");
  for (const [key, text] of Object.entries(database)) await idb.idbStorage.setItem(key, text);
  return {
    restore: await import("./index"),
    idb,
    settings: await import("../../stores/settings_store"),
    memory: await import("../../memory"),
    documents: await import("../../documents"),
  };
}

function run(m: Modules) {
  return m.restore.runStoreRestore({ reload: () => void reloads++, showError: (text) => void (banner = text) });
}

function callsOf(cmd: string) {
  return shell.calls.filter((call) => call.cmd === cmd);
}

// A conversation store as small as the recovery needs: merge keeps the newer copy.
function chatPort(initial: RestoredConversation[]): ChatRestorePort & { list: RestoredConversation[]; listeners: Set<() => void> } {
  const port = {
    list: [...initial],
    listeners: new Set<() => void>(),
    whenHydrated: async () => {},
    conversations: () => port.list,
    importConversations(list: RestoredConversation[]) {
      for (const item of list) {
        const index = port.list.findIndex((c) => c.id === item.id);
        if (index < 0) port.list.push(item);
        else if (Number(port.list[index].updatedAt) < Number(item.updatedAt)) port.list[index] = item;
      }
    },
    subscribe(listener: () => void) {
      port.listeners.add(listener);
      return () => port.listeners.delete(listener);
    },
  };
  return port;
}

const chats = (...list: { id: string; updatedAt: number; title?: string }[]) =>
  JSON.stringify({ state: { conversations: list.map((c) => ({ messages: [], ...c })), activeConversationId: null }, version: 3 });

const VECTOR = { model: "nomic-embed-text", dim: 2, vector: [0.5, 0.5], contentHash: "abc" };

beforeEach(() => {
  (globalThis as unknown as { indexedDB: IDBFactory }).indexedDB = new IDBFactory();
  localStorage.clear();
  sessionStorage.clear();
  vi.resetModules();
  reloads = 0;
  banner = null;
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  resetBridgeForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("fresh or wiped install", () => {
  it("writes every backed-up store, restores the documents and reloads once", async () => {
    const m = await load({
      is_onboarding_done: () => true,
      restore_stores: () =>
        JSON.stringify({
          "chat-settings": '{"state":{"settings":{"theme":"light"}},"version":23}',
          "chat-conversations": chats({ id: "c1", updatedAt: 5 }),
          "kh-providers": "",
          "not-a-store": "x",
        }),
      restore_rag_chunks: () => JSON.stringify({ d1: [{ id: "k1" }], __memory_vectors__: { m1: VECTOR } }),
    });
    expect(await run(m)).toBe("reload");
    expect(reloads).toBe(1);
    expect(localStorage.getItem("chat-settings")).toContain('"light"');
    expect(localStorage.getItem("kh-providers")).toBeNull();
    expect(localStorage.getItem("not-a-store")).toBeNull();
    expect(await m.idb.idbStorage.getItem("chat-conversations")).toBe(chats({ id: "c1", updatedAt: 5 }));
    expect(localStorage.getItem("kh-restore-complete")).toBe("1");
    expect(await m.documents.exportAllChunks()).toEqual({ d1: [{ id: "k1" }] });
    expect(await m.memory.memoryVectors.exportAll()).toEqual({ m1: VECTOR });
    expect(banner).toBeNull();
  });

  it.each([
    ["a backup of only empty strings", () => JSON.stringify({ "chat-settings": "", "chat-conversations": "" }), null],
    ["no backup at all", () => null, null],
    ["a backup that does not parse", () => "{not json", "Details: "],
    [
      "a backup the backend cannot read",
      () => {
        throw "restore_stores: could not read store_backup.json: Permission denied (os error 13)";
      },
      "Details: restore_stores: could not read store_backup.json: Permission denied (os error 13)",
    ],
  ])("%s restores nothing and does not reload", async (_name, answer, details) => {
    const m = await load({ is_onboarding_done: () => true, restore_stores: answer, restore_rag_chunks: () => null });
    expect(await run(m)).toBe("done");
    expect(reloads).toBe(0);
    expect(await m.idb.idbStorage.hasKey("chat-conversations")).toBe(false);
    expect(localStorage.getItem("kh-restore-complete")).toBeNull();
    if (details === null) expect(banner).toBeNull();
    else {
      expect(banner?.startsWith(m.restore.RESTORE_FAILED_TEXT + "\n\n" + details)).toBe(true);
    }
    // The shell then opens past onboarding when the backend says it is done.
    expect(m.settings.useSettingsStore.getState().settings.onboardingDone).toBe(true);
  });

  it("onboarding stays open when the backend cannot say", async () => {
    const m = await load({ restore_stores: () => null });
    await run(m);
    expect(m.settings.useSettingsStore.getState().settings.onboardingDone).toBe(false);
  });
});

describe("returning install", () => {
  async function returning(handlers: Record<string, Handler>, database: Record<string, string>) {
    localStorage.setItem("chat-settings", '{"state":{},"version":23}');
    localStorage.setItem("kh-restore-complete", "1");
    return load({ restore_rag_chunks: () => null, ...handlers }, database);
  }
  const ALL_PRESENT = { "chat-conversations": chats({ id: "c1", updatedAt: 10 }), "velto-ai-memory": "{}", "staged-changes": "{}" };

  it("with every database store present reads the backup only for the one-time chat recovery and the documents", async () => {
    const m = await returning({ restore_stores: () => JSON.stringify({ "chat-conversations": chats({ id: "c1", updatedAt: 1 }) }) }, ALL_PRESENT);
    m.restore.registerChatRestorePort(chatPort([{ id: "c1", updatedAt: 10, messages: [] }]));
    expect(await run(m)).toBe("done");
    expect(callsOf("restore_stores")).toHaveLength(1);
    expect(callsOf("restore_rag_chunks")).toHaveLength(1);
    expect(localStorage.getItem("kh-chat-backup-recovery-v1")).toBe("1");

    // The recovery ran: the next start reads no store backup at all.
    expect(await run(m)).toBe("done");
    expect(callsOf("restore_stores")).toHaveLength(1);
    expect(callsOf("restore_rag_chunks")).toHaveLength(2);
  });

  it("an emptied database store comes back from the backup with one reload per window session", async () => {
    const backup = { "chat-conversations": chats({ id: "c1", updatedAt: 10 }), "velto-ai-memory": '{"state":{"entries":[]}}', "staged-changes": "" };
    const m = await returning({ restore_stores: () => JSON.stringify(backup) }, { "chat-conversations": ALL_PRESENT["chat-conversations"] });
    expect(await run(m)).toBe("reload");
    expect(reloads).toBe(1);
    expect(await m.idb.idbStorage.getItem("velto-ai-memory")).toBe('{"state":{"entries":[]}}');
    // Present stores are not overwritten, empty backup values not written.
    expect(await m.idb.idbStorage.getItem("chat-conversations")).toBe(ALL_PRESENT["chat-conversations"]);
    expect(await m.idb.idbStorage.hasKey("staged-changes")).toBe(false);
    expect(sessionStorage.getItem("kh-idb-restored")).toBe("1");

    await m.idb.idbStorage.removeItem("velto-ai-memory");
    expect(await run(m)).toBe("done");
    expect(reloads).toBe(1);
  });

  it("a database store that exists but cannot be read is neither written over nor a reason to reload", async () => {
    const backup = { "chat-conversations": chats({ id: "c-backup", updatedAt: 10 }), "velto-ai-memory": "{}", "staged-changes": "{}" };
    const m = await returning({ restore_stores: () => JSON.stringify(backup) }, { ...ALL_PRESENT, "chat-conversations": chats({ id: "c-mine", updatedAt: 20 }) });
    const { IDBObjectStore } = await import("fake-indexeddb");
    const get = IDBObjectStore.prototype.get;
    const count = IDBObjectStore.prototype.count;
    const broken = function (this: IDBObjectStore) {
      if (this.transaction.db.name === "velto-ai-store") throw new DOMException("reads are broken for this test", "UnknownError");
    };
    vi.spyOn(IDBObjectStore.prototype, "get").mockImplementation(function (this: IDBObjectStore, ...args: Parameters<typeof get>) {
      broken.call(this);
      return get.apply(this, args);
    });
    vi.spyOn(IDBObjectStore.prototype, "count").mockImplementation(function (this: IDBObjectStore, ...args: Parameters<typeof count>) {
      broken.call(this);
      return count.apply(this, args);
    });
    expect(await run(m)).toBe("done");
    expect(reloads).toBe(0);
    vi.restoreAllMocks();
    expect(await m.idb.idbStorage.getItem("chat-conversations")).toBe(chats({ id: "c-mine", updatedAt: 20 }));
  });

  it("documents come back only where none are here; memory vectors first", async () => {
    const m = await returning(
      {
        restore_stores: () => null,
        restore_rag_chunks: () => JSON.stringify({ d1: [{ id: "old" }], d2: [{ id: "k2" }], d3: [], __memory_vectors__: { m1: VECTOR } }),
      },
      ALL_PRESENT,
    );
    await m.documents.importAllChunks({ d1: [{ id: "mine" }] } as never);
    await run(m);
    expect(await m.documents.exportAllChunks()).toEqual({ d1: [{ id: "mine" }], d2: [{ id: "k2" }] });
    expect(Object.keys(await m.memory.memoryVectors.exportAll())).toEqual(["m1"]);
  });

  it("chats the store never saved come back into the conversation store; a chat edited here keeps its copy", async () => {
    const conversation = (id: string, updatedAt: number, text: string) => ({
      id,
      title: id,
      messages: [{ id: `${id}-m`, role: "user", content: text, timestamp: updatedAt }],
      model: "llama3:8b",
      systemPrompt: "",
      mode: "kh",
      createdAt: 1,
      updatedAt,
      personaEnabled: false,
    });
    const stored = (list: unknown[]) => JSON.stringify({ state: { conversations: list, activeConversationId: null }, version: 0 });
    const m = await returning(
      {
        restore_stores: () =>
          JSON.stringify({ "chat-conversations": stored([conversation("edited", 100, "old text"), conversation("unsaved", 500, "lost reply")]) }),
      },
      { ...ALL_PRESENT, "chat-conversations": stored([conversation("edited", 300, "new text")]) },
    );
    expect(await run(m)).toBe("done");
    const { useChatStore } = await import("../../chat/store");
    const byId = Object.fromEntries(useChatStore.getState().conversations.map((c) => [c.id, c.messages[0].content]));
    expect(byId).toEqual({ edited: "new text", unsaved: "lost reply" });
    expect(localStorage.getItem("kh-chat-backup-recovery-v1")).toBe("1");
  });

  it("a failed chat recovery leaves its mark unset for the next start", async () => {
    const m = await returning({ restore_stores: () => "{damaged" }, ALL_PRESENT);
    m.restore.registerChatRestorePort(chatPort([]));
    expect(await run(m)).toBe("done");
    expect(localStorage.getItem("kh-chat-backup-recovery-v1")).toBeNull();
    expect(reloads).toBe(0);
  });
});

describe("chat recovery", () => {
  const local: RestoredConversation[] = [
    { id: "edited", updatedAt: 300, messages: [] },
    { id: "behind", updatedAt: 100, messages: [] },
  ];
  it.each([
    ["a chat edited here after the backup keeps the local copy", { id: "edited", updatedAt: 200 }, false],
    ["a newer backed-up copy of a local chat comes back", { id: "behind", updatedAt: 150 }, true],
    ["an unknown chat newer than every local one comes back", { id: "new", updatedAt: 400 }, true],
    ["an unknown chat older than the newest local one stays away (deleted here)", { id: "gone", updatedAt: 250 }, false],
  ])("%s", (_name, saved, recovered) => {
    const result = (m: typeof import("./startup_restore")) => m.recoverableChats(chats(saved), local).map((c) => c.id);
    return import("./startup_restore").then((m) => expect(result(m)).toEqual(recovered ? [saved.id] : []));
  });

  it("records without an id or message list are not recovered", async () => {
    const { recoverableChats } = await import("./startup_restore");
    const text = JSON.stringify({ state: { conversations: [{ id: 7, updatedAt: 9, messages: [] }, { id: "x", updatedAt: 9 }] } });
    expect(recoverableChats(text, [])).toEqual([]);
  });
});

describe("backup triggers", () => {
  async function loadTriggers() {
    const backups = { stores: 0, fromCache: 0, release: [] as (() => void)[] };
    vi.doMock("../../stores/store_backup", async (original) => ({
      ...(await original<typeof import("../../stores/store_backup")>()),
      backupStores: () => {
        backups.stores++;
        return new Promise((resolve) => backups.release.push(() => resolve("written")));
      },
      backupStoresFromCache: () => {
        backups.fromCache++;
        return "written";
      },
    }));
    const m = await load({ backup_rag_chunks: () => null });
    const chat = chatPort([]);
    m.restore.registerChatRestorePort(chat);
    await m.documents.importAllChunks({ d1: [{ id: "k1" }] } as never);
    await m.memory.memoryVectors.importAll({ m1: VECTOR });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    const stop = m.restore.startBackupTriggers();
    const changeChat = () => chat.listeners.forEach((listener) => listener());
    const releaseAll = async () => {
      backups.release.splice(0).forEach((release) => release());
      await vi.advanceTimersByTimeAsync(0);
    };
    return { backups, stop, changeChat, releaseAll };
  }

  it("several chat changes within a second cause one store backup, and never two run at once", async () => {
    const { backups, stop, changeChat, releaseAll } = await loadTriggers();
    expect(backups.stores).toBe(1);
    // The first backup still runs: the timer's turn is skipped.
    await vi.advanceTimersByTimeAsync(5_000);
    expect(backups.stores).toBe(1);
    await releaseAll();

    changeChat();
    await vi.advanceTimersByTimeAsync(600);
    changeChat();
    await vi.advanceTimersByTimeAsync(600);
    changeChat();
    await vi.advanceTimersByTimeAsync(999);
    expect(backups.stores).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(backups.stores).toBe(2);
    await releaseAll();
    // The regular timer goes on.
    await vi.advanceTimersByTimeAsync(2_800);
    expect(backups.stores).toBe(3);
    stop();
  });

  it("the RAG backup goes at once and every 30 s with chunks and memory vectors; both again before unload", async () => {
    const { backups, stop } = await loadTriggers();
    const sent = () => callsOf("backup_rag_chunks").map((call) => JSON.parse(String(call.args.data)));
    await expect.poll(() => sent().length).toBe(1);
    expect(sent()[0]).toEqual({ d1: [{ id: "k1" }], __memory_vectors__: { m1: VECTOR } });
    await vi.advanceTimersByTimeAsync(29_000);
    expect(sent()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1_000);
    await expect.poll(() => sent().length).toBe(2);

    window.dispatchEvent(new Event("beforeunload"));
    expect(backups.fromCache).toBe(1);
    await expect.poll(() => sent().length).toBe(3);
    // Unloading stopped the timers.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sent()).toHaveLength(3);
    stop();
  });
});
