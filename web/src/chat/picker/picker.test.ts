import { describe, expect, it } from "vitest";
import type { ModelRecord } from "../../models";
import { familyOf, groupPickerModels, movePickerHighlight } from "./picker_groups";
import { filterPickerModels } from "./picker_texts";

const row = (name: string, extra: Partial<ModelRecord> = {}): ModelRecord => ({
  name,
  model: name.split("::").pop() ?? name,
  size: 0,
  type: "text",
  provider: name.split("::")[0],
  ...extra,
});

describe("picker grouping", () => {
  it("puts switching, slot, entries and unfiltered models before the families in their order", () => {
    const models = [
      row("ollama::mistral:7b"),
      row("ollama::huihui/qwen3-abliterated:8b"),
      row("ollama::qwen3:8b"),
      row("ollama::granite3.1-dense:8b"),
      row("ollama::zephyr:7b"),
      row("ollama::llama3.2:3b"),
      row("openai:lab::gemma-3-12b-it", { providerEntry: "lab" }),
      row("ollama::phi4:14b"),
    ];
    const grouping = groupPickerModels(models, {
      switchingIn: ["ollama::phi4:14b"],
      slotHolder: "ollama::llama3.2:3b",
      entryNames: new Map([["lab", "Lab box"]]),
    });
    expect(grouping.groups.map((group) => [group.heading, group.models.map((model) => model.name)])).toEqual([
      ["Switching", ["ollama::phi4:14b"]],
      ["Loaded", ["ollama::llama3.2:3b"]],
      ["Lab box", ["openai:lab::gemma-3-12b-it"]],
      ["Unfiltered", ["ollama::huihui/qwen3-abliterated:8b"]],
      ["Qwen", ["ollama::qwen3:8b"]],
      ["Mistral", ["ollama::mistral:7b"]],
      ["Granite", ["ollama::granite3.1-dense:8b"]],
      ["Zephyr", ["ollama::zephyr:7b"]],
    ]);
    expect(grouping.showHeadings).toBe(true);
  });

  it("shows no headings for one family alone", () => {
    expect(groupPickerModels([row("ollama::qwen3:8b"), row("ollama::qwen2.5:7b")]).showHeadings).toBe(false);
  });

  it.each([
    ["gpt-4o", "GPT / o-series"],
    ["o3-mini", "GPT / o-series"],
    ["gpt-oss:20b", "gpt-oss"],
    ["claude-sonnet-4", "Claude"],
    ["org/Llama-3.2-3B-Instruct-GGUF:Q4_K_M", "Llama"],
    ["42", "Other"],
  ])("family of %s is %s", (model, family) => {
    expect(familyOf({ model, name: model })).toBe(family);
  });
});

describe("picker keys and search", () => {
  it.each([
    [0, "PageDown", 25, false, 10],
    [20, "PageDown", 25, false, 24],
    [3, "PageUp", 25, false, 0],
    [5, "End", 25, false, 24],
    [5, "End", 25, true, null],
    [0, "ArrowUp", 25, false, 0],
    [0, "a", 25, false, null],
  ])("from %i %s in %i rows (typing %s) lands on %s", (from, key, count, typing, to) => {
    expect(movePickerHighlight(from, key, count, typing)).toBe(to);
  });

  it("searches the display name and narrows by chip", () => {
    const models = [
      row("re-durer::meta/llama-3-70b", { displayName: "Llama Large", supportsVision: false }),
      row("ollama::llava:7b", { supportsVision: true }),
    ];
    expect(filterPickerModels(models, "large", []).map((model) => model.name)).toEqual(["re-durer::meta/llama-3-70b"]);
    expect(filterPickerModels(models, "", ["vision"]).map((model) => model.name)).toEqual(["ollama::llava:7b"]);
  });
});
