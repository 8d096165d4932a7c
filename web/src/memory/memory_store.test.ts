import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Standin } from "../testing/standin";
import { estimateTokens } from "../chat/context/token_estimate";
import { freshBrowserState, installEmbeddingShell, startEmbeddingStandin, uninstallShell } from "../testing/memory_standin";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

let ollama: Standin;
beforeAll(async () => {
  ollama = await startEmbeddingStandin();
});
afterAll(async () => {
  await ollama?.stop();
});

beforeEach(() => {
  freshBrowserState();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  uninstallShell();
  vi.restoreAllMocks();
});

async function load(ollamaUrl: string | null = null) {
  await installEmbeddingShell(ollamaUrl);
  const memory = await import("./index");
  const { useCloudAccountStore } = await import("../stores/cloud_account_store");
  await memory.whenMemoryHydrated();
  return { ...memory, useCloudAccountStore, store: () => memory.useMemoryStore.getState() };
}

describe("memory writes", () => {
  it("the same fact is kept once; once sensitive and once not gives two; blank content or scope is refused", async () => {
    const { store } = await load();
    const first = store().addMemory({ type: "user", content: "Prefers dark roast coffee" });
    expect(first).not.toBe("");
    expect(store().addMemory({ type: "user", content: "Prefers dark roast coffee " })).toBe("");
    expect(store().addMemory({ type: "user", content: "Prefers dark roast coffee", sensitive: true })).not.toBe("");
    expect(store().addMemory({ type: "project", content: "Prefers dark roast coffee" })).not.toBe("");
    expect(store().addMemory({ type: "user", content: "Prefers dark roast coffee", scope: "chat-1" })).not.toBe("");
    for (const bad of [{ content: "   " }, { content: "x", scope: " " }]) expect(store().addMemory(bad)).toBe("");
    expect(store().entries).toHaveLength(4);
    // An out-of-date twin does not block a new one.
    store().updateMemory(first, { stale: true });
    expect(store().addMemory({ type: "user", content: "Prefers dark roast coffee" })).not.toBe("");
  });

  it("a title change re-embeds; marking sensitive deletes the vector and keeps the memory out of every prompt", async () => {
    const { store, memoryVectors, contentHash, getMemoriesForPrompt, getMemoriesForPromptAsync, getMemoryContextAsync } = await load(ollama.url);
    const id = store().addMemory({ type: "user", title: "Coffee", content: "Drinks espresso every morning" });
    await vi.waitFor(async () => expect((await memoryVectors.load(id))?.contentHash).toBe(contentHash("Coffee", "Drinks espresso every morning")));
    store().updateMemory(id, { title: "Morning coffee" });
    await vi.waitFor(async () => expect((await memoryVectors.load(id))?.contentHash).toBe(contentHash("Morning coffee", "Drinks espresso every morning")));
    expect(getMemoriesForPrompt("espresso", 8192)).toContain("Morning coffee");

    store().updateMemory(id, { sensitive: true });
    await vi.waitFor(async () => expect(await memoryVectors.load(id)).toBeUndefined());
    expect(getMemoriesForPrompt("espresso", 8192)).toBe("");
    expect(await getMemoriesForPromptAsync("espresso", 8192)).toBe("");
    expect(await getMemoryContextAsync("", 8192)).toEqual({ text: "", memoryIds: [] });
    // Nothing re-embeds it while it stays sensitive.
    expect(await store().ensureMemoryEmbeddings()).toBe(0);
  });

  it("confirmation is cleared by any change but the sensitive mark; out-of-date entries cannot be confirmed", async () => {
    const { store } = await load();
    const id = store().addMemory({ type: "user", content: "Lives in Lisbon" });
    expect(store().confirmMemory(id)).toBe(true);
    expect(store().entries[0].confirmedAt).toBeTypeOf("number");
    store().updateMemory(id, { sensitive: true });
    expect(store().entries[0].confirmedAt).toBeTypeOf("number");
    store().updateMemory(id, { content: "Lives in Porto" });
    expect(store().entries[0].confirmedAt).toBeUndefined();
    store().updateMemory(id, { supersededBy: "other" });
    expect(store().confirmMemory(id)).toBe(false);
  });

  it("a write decision merges into the target and marks the new entry as superseded by it", async () => {
    const { store, memoryVectors } = await load(ollama.url);
    const target = store().addMemory({ type: "user", content: "Has a cat", title: "Pets" });
    const fresh = store().addMemory({ type: "user", content: "Has two cats" });
    await vi.waitFor(async () => expect(await memoryVectors.load(fresh)).toBeDefined());
    store().confirmMemory(target);
    expect(store().applyWriteDecision({ action: "NOOP", targetId: target, mergedContent: "x" }, { newId: fresh })).toBe(false);
    expect(store().applyWriteDecision({ action: "UPDATE", targetId: target, mergedContent: "   " }, { newId: fresh })).toBe(false);
    expect(store().applyWriteDecision({ action: "UPDATE", targetId: target, mergedContent: " Has two cats, Tom and Kit " }, { newId: fresh })).toBe(true);
    const byId = new Map(store().entries.map((entry) => [entry.id, entry]));
    expect(byId.get(target)).toMatchObject({ content: "Has two cats, Tom and Kit", description: "Has two cats, Tom and Kit", title: "Pets", stale: false });
    expect(byId.get(target)!.confirmedAt).toBeUndefined();
    expect(byId.get(target)!.validFrom).toBeTypeOf("number");
    expect(byId.get(fresh)).toMatchObject({ stale: true, supersededBy: target });
    await vi.waitFor(async () => expect(await memoryVectors.load(fresh)).toBeUndefined());
    // A sensitive target, or one in another scope than the new entry, is left alone.
    const secret = store().addMemory({ type: "user", content: "Secret", sensitive: true });
    expect(store().applyWriteDecision({ action: "UPDATE", targetId: secret, mergedContent: "y" })).toBe(false);
    const scoped = store().addMemory({ type: "user", content: "Scoped", scope: "chat-9" });
    expect(store().applyWriteDecision({ action: "UPDATE", targetId: target, mergedContent: "z" }, { newId: scoped })).toBe(false);
  });

  it("older callers' categories map to types with the source as tag", async () => {
    const { store } = await load();
    const cases: Array<[string, string]> = [
      ["fact", "user"],
      ["tool_result", "reference"],
      ["decision", "project"],
      ["context", "project"],
      ["other", "project"],
    ];
    for (const [category, type] of cases) {
      const id = store().addEntry(category, `A ${category} entry`, category === "fact" ? "" : "tool");
      const entry = store().entries.find((candidate) => candidate.id === id)!;
      expect(entry.type).toBe(type);
      expect(entry.tags).toEqual([category === "fact" ? "agent" : "tool"]);
    }
  });
});

describe("memory for prompts", () => {
  function seed(store: () => { addMemory: (entry: { type: "user" | "feedback" | "project" | "reference"; title: string; content: string }) => string }) {
    const long = "and it keeps going with more detail about the preference ".repeat(4);
    const types = ["user", "feedback", "project", "reference"] as const;
    for (let i = 0; i < 12; i++) {
      store().addMemory({ type: types[i % 4], title: `Fact ${i}`, content: `Fact number ${i} ${long}` });
    }
  }

  it("a 4,096-token model gets at most 3 memories of types user and feedback within about 300 tokens", async () => {
    const { store, getMemoriesForPrompt, getMemoryContextAsync } = await load();
    seed(store);
    const text = getMemoriesForPrompt("", 4096);
    expect(text.startsWith("<remembered_context>\n")).toBe(true);
    expect(text.endsWith("\n</remembered_context>")).toBe(true);
    const lines = text.split("\n").filter((line) => line.startsWith("- "));
    expect(lines.length).toBeGreaterThan(0);
    expect(lines.length).toBeLessThanOrEqual(3);
    expect(text).not.toMatch(/### (Project context|References)/);
    expect(estimateTokens(text)).toBeLessThanOrEqual(330);
    const context = await getMemoryContextAsync("", 4096);
    expect(context.memoryIds.length).toBe(lines.length);
    expect(getMemoriesForPrompt("", 2048)).toBe("");
    expect(getMemoriesForPrompt("", 8192).split("\n").filter((line) => line.startsWith("- ")).length).toBe(8);
  });

  it("candidates: scope, tool results and out-of-date entries", async () => {
    const { store, getMemoriesForPrompt } = await load();
    store().addMemory({ type: "user", title: "Editor", content: "Uses vim keybindings" });
    store().addMemory({ type: "project", title: "Repo", content: "Repository uses vim plugins", scope: "chat-a" });
    store().addMemory({ type: "reference", title: "Search", content: "web_search result: vim tips" });
    const old = store().addMemory({ type: "user", title: "Old editor", content: "Used vim in 2010" });
    store().updateMemory(old, { stale: true });
    const names = (text: string) => [...text.matchAll(/^- ([^:]+):/gm)].map((m) => m[1]).sort();
    expect(names(getMemoriesForPrompt("vim", 8192))).toEqual(["Editor", "Search"]);
    expect(names(getMemoriesForPrompt("vim", 8192, { scope: "chat-a" }))).toEqual(["Editor", "Repo", "Search"]);
    expect(names(getMemoriesForPrompt("vim", 8192, { scope: "chat-b", excludeToolResults: true }))).toEqual(["Editor"]);
    const injected: string[][] = [];
    getMemoriesForPrompt("vim", 8192, { onInjected: (ids) => injected.push(ids) });
    expect(injected).toHaveLength(1);
    expect(injected[0]).toHaveLength(2);
  });

  it("an override sets the number of memories and admits every type", async () => {
    const { store, getMemoriesForPrompt } = await load();
    seed(store);
    store().updateMemorySettings({ maxMemoriesOverride: 5 });
    const text = getMemoriesForPrompt("", 4096);
    expect(text.split("\n").filter((line) => line.startsWith("- ")).length).toBe(5);
    expect(text).toMatch(/### (Project context|References)/);
  });

  it("the context answers empty when the collection changes during the call, and names the owner of an account collection", async () => {
    const { store, useCloudAccountStore, getMemoryContextAsync } = await load(ollama.url);
    store().addMemory({ type: "user", title: "Name", content: "Is called Ana" });
    await store().ensureMemoryEmbeddings();
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "a@example.com" });
    const during = getMemoryContextAsync("who am I", 8192);
    expect(store().selectMemoryCollection("u1")).toBe(true);
    expect(await during).toEqual({ text: "", memoryIds: [] });
    store().addMemory({ type: "user", title: "Account", content: "Account fact" });
    const context = await getMemoryContextAsync("", 8192);
    expect(context.owner).toBe("u1");
    expect(context.text).toContain("Account fact");
    expect(context.text).not.toContain("Ana");
  });
});

describe("semantic selection", () => {
  it("ranks by the stored vectors when the query embeds, and falls back to keywords when it cannot", async () => {
    const { store, getMemoriesForPromptAsync } = await load(ollama.url);
    store().addMemory({ type: "user", title: "Coffee", content: "Drinks espresso every morning" });
    store().addMemory({ type: "project", title: "Stack", content: "The service is written in Go" });
    expect(await store().ensureMemoryEmbeddings()).toBe(2);
    expect(await store().ensureMemoryEmbeddings()).toBe(0);
    // No word of the query occurs in any memory: only the vectors can pick them.
    const semantic = await getMemoriesForPromptAsync("qqqq zzzz", 8192);
    expect(semantic).toContain("- Coffee:");
    expect(semantic).toContain("- Stack:");
    const { setOllamaBase } = await import("../backends/ollama/address");
    setOllamaBase("http://127.0.0.1:9");
    expect(await getMemoriesForPromptAsync("qqqq zzzz", 8192)).toBe("");
    expect(await getMemoriesForPromptAsync("espresso", 8192)).toContain("- Coffee:");
  });
});

describe("collections", () => {
  it("switching keeps each collection in its slot; the disk holds the local one; signing out returns to it", async () => {
    const { store, useCloudAccountStore, MEMORY_KEY } = await load();
    store().addMemory({ type: "user", content: "Local fact" });
    expect(store().selectMemoryCollection("u1")).toBe(false); // not signed in
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "a@example.com" });
    const revision = store().memoryCollectionRevision;
    expect(store().selectMemoryCollection("u1")).toBe(true);
    expect(store().memoryCollectionRevision).toBe(revision + 1);
    expect(store().entries).toEqual([]);
    store().addMemory({ type: "user", content: "Account fact" });
    const { idbStorage } = await import("../stores/idb_storage");
    await vi.waitFor(async () => {
      const saved = JSON.parse((await idbStorage.getItem(MEMORY_KEY))!);
      expect(saved.version).toBe(3);
      expect(saved.state.entries.map((e: { content: string }) => e.content)).toEqual(["Local fact"]);
      expect(saved.state.accountCollections.u1.map((e: { content: string }) => e.content)).toEqual(["Account fact"]);
    });
    useCloudAccountStore.getState().setSignedOut();
    expect(store().activeMemoryOwner).toBeNull();
    expect(store().entries.map((entry) => entry.content)).toEqual(["Local fact"]);
  });

  it("an invalid account collection is refused and the current one stays", async () => {
    const { store, useCloudAccountStore, useMemoryStore, COLLECTION_REFUSED_TEXT } = await load();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    store().addMemory({ type: "user", content: "Local fact" });
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "a@example.com" });
    const good = { id: "a", type: "user", title: "t", description: "d", content: "c", tags: [], createdAt: 1, updatedAt: 1, source: "" };
    const broken = [
      [good, { ...good }],
      [{ ...good, type: "mood" }],
      [{ ...good, scope: "  " }],
      [{ ...good, tags: [1] }],
      [{ ...good, createdAt: "yesterday" }],
      [{ ...good, sensitive: "yes" }],
      [{ ...good, sourceKind: "dream" }],
    ];
    for (const collection of broken) {
      useMemoryStore.setState({ accountCollections: { u1: collection as never } });
      expect(store().selectMemoryCollection("u1")).toBe(false);
      expect(store().activeMemoryOwner).toBeNull();
      expect(store().entries.map((entry) => entry.content)).toEqual(["Local fact"]);
    }
    expect(errors.mock.calls.some(([line]) => String(line).includes(COLLECTION_REFUSED_TEXT))).toBe(true);
    useMemoryStore.setState({ accountCollections: { u1: [good] as never } });
    expect(store().selectMemoryCollection("u1")).toBe(true);
  });
});

describe("stored versions", () => {
  async function loadWith(envelope: unknown) {
    const { idbStorage } = await import("../stores/idb_storage");
    await idbStorage.setItem("velto-ai-memory", JSON.stringify(envelope));
    return load();
  }

  it("version 1 entries become typed entries with default settings", async () => {
    const { store } = await loadWith({
      version: 1,
      state: {
        entries: [
          { id: "m1", category: "fact", content: "Likes tea", timestamp: 1000, source: "chat" },
          { id: "m2", category: "decision", content: "Use SQLite for storage", timestamp: 2000 },
          { id: "m3", category: "fact", content: "" },
        ],
      },
    });
    expect(store().entries).toEqual([
      { id: "m1", type: "user", title: "Likes tea", description: "Likes tea", content: "Likes tea", tags: ["chat"], createdAt: 1000, updatedAt: 1000, source: "chat" },
      { id: "m2", type: "project", title: "Use SQLite for storage", description: "Use SQLite for storage", content: "Use SQLite for storage", tags: ["migration"], createdAt: 2000, updatedAt: 2000, source: "migration" },
    ]);
    expect(store().settings).toEqual({ autoExtractEnabled: true, autoExtractInAllModes: true, maxMemoriesInPrompt: 10, maxMemoryChars: 3000 });
  });

  it("version 2 entries are normalised: invalid ones dropped, titles derived, links checked", async () => {
    const { store } = await loadWith({
      version: 2,
      state: {
        entries: [
          { id: "a", type: "user", content: "Runs marathons", createdAt: 5, supersededBy: "  ", stale: "no" },
          { id: "b", type: "alien", content: "x" },
          { id: "c", type: "user", content: "Private", scope: "" },
          { id: "a", type: "user", content: "duplicate id" },
          { type: "user", content: "no id" },
        ],
        settings: { maxMemoriesOverride: 4, autoExtractEnabled: false },
      },
    });
    expect(store().entries).toEqual([
      { id: "a", type: "user", title: "Runs marathons", description: "Runs marathons", content: "Runs marathons", tags: [], createdAt: 5, updatedAt: 5, source: "" },
    ]);
    expect(store().settings).toMatchObject({ maxMemoriesOverride: 4, autoExtractEnabled: false, maxMemoryChars: 3000 });
  });
});

describe("saved-memory confirmation", () => {
  it("confirms the text this page wrote, refuses a text changed elsewhere and passes the validator's refusal on", async () => {
    const { store, confirmSavedMemories, CONFIRM_FAILED_TEXT, MEMORY_KEY } = await load();
    store().addMemory({ type: "user", content: "Fact" });
    const { idbStorage } = await import("../stores/idb_storage");
    await vi.waitFor(async () => expect(await idbStorage.getItem(MEMORY_KEY)).toContain("Fact"));
    const text = await confirmSavedMemories(() => {});
    expect(JSON.parse(text).state.entries[0].content).toBe("Fact");
    await expect(
      confirmSavedMemories(() => {
        throw new Error("The account changed.");
      }),
    ).rejects.toThrow("The account changed.");
    await idbStorage.setItem(MEMORY_KEY, text.replace("Fact", "Other"));
    await expect(confirmSavedMemories(() => {})).rejects.toThrow(CONFIRM_FAILED_TEXT);
  });
});

describe("remote-memory notices", () => {
  it("counts shared changes and settings changes and says which memory existed before", async () => {
    const { store, onSharedMemoryChange, remoteMemoryCounter } = await load();
    const heard: unknown[] = [];
    onSharedMemoryChange((notice) => heard.push({ settings: notice.settingsChanged, changes: notice.changes }));
    const start = remoteMemoryCounter();
    const id = store().addMemory({ type: "user", content: "Shared" });
    store().addMemory({ type: "user", content: "Private", sensitive: true });
    store().addMemory({ type: "user", content: "Scoped", scope: "c1" });
    store().updateMemory(id, { content: "Shared, edited" });
    store().updateMemorySettings({ maxMemoriesOverride: 3 });
    store().removeMemory(id);
    expect(heard).toEqual([
      { settings: false, changes: [{ id, existedBefore: false, removed: false }] },
      { settings: false, changes: [{ id, existedBefore: true, removed: false }] },
      { settings: true, changes: [] },
      { settings: false, changes: [{ id, existedBefore: true, removed: true }] },
    ]);
    expect(remoteMemoryCounter()).toBe(start + 4);
  });
});
