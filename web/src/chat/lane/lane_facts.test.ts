import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setOllamaBase } from "../../backends/ollama/address";
import { defaultProviders, useProviderStore, type OpenAIEntry, type ProviderConfig } from "../../providers";
import { currentLaneFacts, laneOfModel, type LaneFacts } from "./index";

function entry(entryId: string, enabled: boolean, baseUrl: string): OpenAIEntry {
  return { id: "openai", entryId, name: entryId, baseUrl, apiKey: "", isLocal: false, enabled };
}

function useSlot(slot: Partial<ProviderConfig>): void {
  const providers = defaultProviders();
  useProviderStore.setState({ providers: { ...providers, openai: { ...providers.openai, ...slot } } });
}

beforeEach(() => {
  useSlot({ enabled: true, managed: false, baseUrl: "https://api.example.com/v1" });
  useProviderStore.setState({
    openaiEntries: [
      entry("lab-box", true, "http://127.0.0.1:1234/v1"),
      entry("off-box", false, "http://127.0.0.1:1234/v1"),
      entry("v6", true, "http://[::1]:8000/v1"),
      entry("any", true, "http://0.0.0.0:8000/v1"),
      entry("lan", true, "http://192.168.1.5:1234/v1"),
      entry("broken", true, "not a url"),
    ],
  });
});

afterEach(() => {
  setOllamaBase("http://localhost:11434");
});

describe("lane of a model key", () => {
  const facts: LaneFacts = { openaiSlotLocal: true, ollamaLocal: false, entries: { "lab-box": true, other: false } };
  it.each([
    ["openai:lab-box::qwen3:8b", "local"],
    ["openai:other::m", "cloud"],
    ["openai:unknown::m", "cloud"],
    ["openai:Lab::m", "cloud"],
    ["openai::gpt-x", "local"],
    ["anthropic::claude", "cloud"],
    ["re-durer::m", "cloud"],
    ["someone::m", "cloud"],
    ["ollama::llama3", "cloud"],
    ["llama3:8b", "cloud"],
    ["a::b::c", "cloud"],
  ])("%s → %s", (key, lane) => {
    expect(laneOfModel(key, facts)).toBe(lane);
  });

  it("sends plain ids to the Ollama lane", () => {
    expect(laneOfModel("a::b::c", { ...facts, ollamaLocal: true })).toBe("local");
  });
});

describe("current lane facts", () => {
  it("reads entries, the openai slot and the Ollama base from the provider records", () => {
    setOllamaBase("http://ollama.example.com:11434");
    expect(currentLaneFacts()).toEqual({
      openaiSlotLocal: false,
      ollamaLocal: false,
      entries: { "lab-box": true, "off-box": false, v6: true, any: true, lan: false, broken: false },
    });
    expect(laneOfModel("openai:lab-box::m")).toBe("local");
    expect(laneOfModel("openai:off-box::m")).toBe("cloud");
    expect(laneOfModel("openai::m")).toBe("cloud");
    setOllamaBase("http://127.0.0.1:11434");
    expect(laneOfModel("llama3:8b")).toBe("local");
  });

  it.each<[string, Partial<ProviderConfig>, boolean]>([
    ["the built-in engine holds it", { enabled: true, managed: true, baseUrl: "http://example.com/v1" }, true],
    ["an enabled loopback server", { enabled: true, managed: false, baseUrl: "http://LOCALHOST:1234/v1" }, true],
    ["a disabled loopback server", { enabled: false, managed: false, baseUrl: "http://localhost:1234/v1" }, false],
    ["an unreadable address", { enabled: true, managed: false, baseUrl: "::" }, false],
  ])("openai slot when %s", (_label, slot, local) => {
    useSlot(slot);
    expect(currentLaneFacts().openaiSlotLocal).toBe(local);
  });
});
