import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Standin } from "../testing/standin";
import { importSummary } from "./json_io";
import { parseMarkdown } from "./markdown_io";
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
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  uninstallShell();
  vi.restoreAllMocks();
});

async function load(ollamaUrl: string | null = null) {
  await installEmbeddingShell(ollamaUrl);
  const memory = await import("./index");
  await memory.whenMemoryHydrated();
  return { ...memory, store: () => memory.useMemoryStore.getState() };
}

const DAY = Date.parse("2026-03-04T10:00:00Z");

describe("Markdown", () => {
  it("exports shared entries in the marked form and a re-import finds every one already present", async () => {
    const { store, useMemoryStore } = await load();
    expect(store().exportAsMarkdown()).toBe("# Memory\n\nNo entries yet.\n");
    store().addMemory({ type: "user", title: "Name", content: "Is called Ana", tags: ["profile", "chat"], source: "chat" });
    store().addMemory({ type: "project", content: "Line one\nline two with a \\ backslash\u2028and more", source: "agent" });
    store().addMemory({ type: "reference", title: "Docs", content: "See the manual [section 4]", source: "import" });
    store().addMemory({ type: "feedback", content: "Hidden", sensitive: true });
    store().addMemory({ type: "feedback", content: "Scoped", scope: "chat-1" });
    useMemoryStore.setState({ entries: store().entries.map((entry) => ({ ...entry, updatedAt: DAY })) });

    const text = store().exportAsMarkdown();
    expect(text).toBe(
      [
        "# Memory",
        "",
        "<!-- kh-memory-format: 2 -->",
        "",
        "## User",
        "",
        "- **Name**, Is called Ana [profile, chat] *(chat)*, 2026-03-04",
        "",
        "## Project",
        "",
        "- **Line one line two with a \\ backslash and more**, Line one\\nline two with a \\\\ backslash\\u2028and more *(agent)*, 2026-03-04",
        "",
        "## References",
        "",
        "- **Docs**, See the manual [section 4] [] *(import)*, 2026-03-04",
        "",
        "",
      ].join("\n"),
    );
    const before = store().entries.length;
    expect(store().importFromMarkdown(text)).toEqual({ added: 0, updated: 0, alreadyPresent: 3 });
    expect(store().entries.length).toBe(before);
  });

  it("reads older lists: headings map to types, optional titles, separators and dates", () => {
    const text = [
      "# Memory",
      "- Starts as a user fact",
      "## Facts",
      "- **Pet**: Has a dog named Rex [animals] *(chat)* · 2025-12-01",
      "## Tool results",
      "- **Weather** \u2014 Rainy in Oslo *(web)* \u2013 2025-11-30",
      "## Something else",
      "- Keeps the previous type with a literal \\n",
      "## Decisions",
      "- Use SQLite",
    ].join("\n");
    expect(parseMarkdown(text)).toEqual([
      { type: "user", content: "Starts as a user fact", tags: [] },
      { type: "user", title: "Pet", content: "Has a dog named Rex", tags: ["animals"], source: "chat", date: Date.parse("2025-12-01T00:00:00Z") },
      { type: "reference", title: "Weather", content: "Rainy in Oslo", tags: [], source: "web", date: Date.parse("2025-11-30T00:00:00Z") },
      { type: "reference", content: "Keeps the previous type with a literal \\n", tags: [] },
      { type: "project", content: "Use SQLite", tags: [] },
    ]);
  });
});

describe("JSON", () => {
  it("keeps links between entries of the same file, remapped to the new ids; drops links elsewhere or to ids imported twice", async () => {
    const { store } = await load();
    const file = {
      entries: [
        { id: "old", type: "user", content: "Lives in Lisbon", supersededBy: "new" },
        { id: "new", type: "user", content: "Lives in Porto", supersedesId: "old" },
        { id: "dup", type: "project", content: "First copy" },
        { id: "dup", type: "project", content: "Second copy" },
        { id: "x", type: "project", content: "Points at a twin", supersedesId: "dup" },
        { id: "y", type: "project", content: "Points outside", supersedesId: "elsewhere", supersededBy: "missing" },
      ],
      settings: {},
    };
    expect(store().importFromJSON(JSON.stringify(file))).toEqual({ added: 6, updated: 0, alreadyPresent: 0, noLongerSensitive: 0 });
    const byContent = new Map(store().entries.map((entry) => [entry.content, entry]));
    const oldEntry = byContent.get("Lives in Lisbon")!;
    const newEntry = byContent.get("Lives in Porto")!;
    expect(oldEntry.id).not.toBe("old");
    expect(oldEntry.supersededBy).toBe(newEntry.id);
    expect(oldEntry.stale).toBe(true);
    expect(newEntry.supersedesId).toBe(oldEntry.id);
    expect(byContent.get("Points at a twin")!.supersedesId).toBeUndefined();
    const outside = byContent.get("Points outside")!;
    expect(outside.supersedesId).toBeUndefined();
    expect(outside.supersededBy).toBeUndefined();
    expect(outside.stale).toBe(true);
  });

  it("matches by id or by content, counts updates, present entries and lifted sensitive marks; sensitive results lose their vectors", async () => {
    const { store, memoryVectors, importSummary: summary } = await load(ollama.url);
    const kept = store().addMemory({ type: "user", title: "Tea", content: "Likes green tea", tags: ["a", "b"], source: "chat" });
    const secret = store().addMemory({ type: "user", content: "Secret thing", sensitive: true, source: "chat" });
    const shared = store().addMemory({ type: "project", content: "Will become sensitive", source: "chat" });
    await vi.waitFor(async () => expect(await memoryVectors.load(shared)).toBeDefined());
    const exported = JSON.parse(store().exportAsJSON());
    const items = exported.entries.map((entry: Record<string, unknown>) => {
      if (entry.id === kept) return { ...entry, id: "other-id", tags: ["b", "a"] };
      if (entry.id === secret) return { ...entry, sensitive: false };
      if (entry.id === shared) return { ...entry, sensitive: true };
      return entry;
    });
    items.push({ type: "nonsense", text: "  Brand new  " }, { content: "   " }, { content: "scoped", scope: "  " }, { content: "scoped", scope: 7 });
    const counts = store().importFromJSON(JSON.stringify(items));
    expect(counts).toEqual({ added: 1, updated: 2, alreadyPresent: 1, noLongerSensitive: 1 });
    expect(summary(counts)).toBe("Imported 1 new memory, 2 updated, 1 already present, 1 no longer marked sensitive.");
    expect(store().entries.find((entry) => entry.content === "Brand new")).toMatchObject({ type: "user", source: "import" });
    expect(store().entries.find((entry) => entry.id === secret)!.sensitive).toBe(false);
    await vi.waitFor(async () => expect(await memoryVectors.load(shared)).toBeUndefined());
    await vi.waitFor(async () => expect(await memoryVectors.load(secret)).toBeDefined());
  });

  it("a text that is not JSON logs and reports zeros", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { store, JSON_PARSE_FAILED_TEXT } = await load();
    expect(store().importFromJSON("{not json")).toEqual({ added: 0, updated: 0, alreadyPresent: 0, noLongerSensitive: 0 });
    expect(errors.mock.calls.some(([line]) => String(line).includes(JSON_PARSE_FAILED_TEXT))).toBe(true);
    expect(store().importFromJSON(JSON.stringify({ something: 1 }))).toEqual({ added: 0, updated: 0, alreadyPresent: 0, noLongerSensitive: 0 });
  });

  it.each([
    [{ added: 1, updated: 0, alreadyPresent: 0 }, "Imported 1 memory."],
    [{ added: 0, updated: 0, alreadyPresent: 0 }, "Imported 0 memories."],
    [{ added: 3, updated: 0, alreadyPresent: 2 }, "Imported 3 new memories, 2 already present."],
    [{ added: 0, updated: 1, alreadyPresent: 0, noLongerSensitive: 0 }, "Imported 0 new memories, 1 updated."],
  ])("summary %o", (counts, text) => {
    expect(importSummary(counts)).toBe(text);
  });
});
