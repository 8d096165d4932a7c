import { describe, expect, it } from "vitest";
import type { MemoryEntry } from "../../../memory/types";
import { contextLineText, extractionCostNote, formatContextLength, isJsonImport, maxMemoriesFromText, sourceText, visibleEntries } from "./memory_rules";

describe("Max memories injected", () => {
  it.each([
    ["0", 1],
    ["250", 100],
    ["", undefined],
    ["  ", undefined],
    ["7.9", 7],
    ["many", 1],
  ])("%j stores %j", (text, expected) => {
    expect(maxMemoriesFromText(text)).toBe(expected);
  });
});

describe("context line", () => {
  it.each([
    [0, "Auto"],
    [-5, "Auto"],
    [512, "512"],
    [8192, "8K"],
    [1536, "1.5K"],
    [131_072, "128K"],
    [5000, "4.9K"],
  ])("%i is written %s", (length, text) => {
    expect(formatContextLength(length)).toBe(text);
  });

  it.each([
    [32_768, 12, "32K ctx, up to 12 memories injected (manual)"],
    [32_768, undefined, "32K ctx, up to 15 memories injected"],
    [2048, undefined, "2K ctx, memory injection disabled"],
    [4096, undefined, "4K ctx, up to 3 memories injected"],
  ])("%i with override %j", (length, override, text) => {
    expect(contextLineText(length, override)).toBe(text);
  });
});

describe("extraction cost note", () => {
  it("depends on the active model's provider", () => {
    expect(extractionCostNote(null)).toBeNull();
    expect(extractionCostNote({ providerId: "re-durer", isLocal: false })).toMatch(/billed like a chat turn/);
    expect(extractionCostNote({ providerId: "ollama", isLocal: true })).toMatch(/costs no money/);
    expect(extractionCostNote({ providerId: "anthropic", isLocal: false })).toMatch(/adds to your API costs/);
  });
});

function entry(id: string, fields: Partial<MemoryEntry> = {}): MemoryEntry {
  return { id, type: "user", title: id, description: "", content: "", tags: [], createdAt: 1, updatedAt: 1, source: "", ...fields };
}

describe("memory list filter", () => {
  const entries = [
    entry("Coffee", { content: "Drinks it BLACK" }),
    entry("Editor", { tags: ["Tools"] }),
    entry("Old city", { stale: true, content: "Lived in Lyon" }),
    entry("Replaced", { supersededBy: "Coffee", content: "black tea" }),
  ];
  it.each([
    ["", false, ["Coffee", "Editor"]],
    ["", true, ["Coffee", "Editor", "Old city", "Replaced"]],
    ["black", false, ["Coffee"]],
    ["black", true, ["Coffee", "Replaced"]],
    ["tools", false, ["Editor"]],
    ["lyon", false, []],
    ["  EDIT ", false, ["Editor"]],
  ])("search %j, outdated shown %j", (search, showOutdated, ids) => {
    expect(visibleEntries(entries, search, showOutdated).map((shown) => shown.id)).toEqual(ids);
  });

  it("names the source kind, then manual entries, else unknown", () => {
    expect(sourceText({ sourceKind: "voice", source: "manual" })).toBe("voice");
    expect(sourceText({ source: "manual" })).toBe("manual");
    expect(sourceText({ source: "chat" })).toBe("unknown");
  });
});

describe("import reader choice", () => {
  it.each([
    ["memory.JSON", "# Memory", true],
    ["notes.txt", "  \n [1]", true],
    ["notes.md", "\t{\"entries\": []}", true],
    ["memory.md", "# Memory\n", false],
    ["json.md", "- a {b}", false],
  ])("%s", (name, text, json) => {
    expect(isJsonImport(name, text)).toBe(json);
  });
});
