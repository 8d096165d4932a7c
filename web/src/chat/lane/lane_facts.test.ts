import { afterEach, describe, expect, it } from "vitest";
import { setOllamaBase } from "../../bridge/backend";
import { currentLaneFacts, laneOfModel, setLaneProviderView, type LaneFacts, type LaneProviderView } from "./index";

function view(overrides: Partial<LaneProviderView> = {}): LaneProviderView {
  return {
    engineHoldsSlot: () => false,
    openaiSlot: () => ({ enabled: true, baseUrl: "https://api.example.com/v1" }),
    entries: () => [
      { entryId: "lab-box", enabled: true, baseUrl: "http://127.0.0.1:1234/v1" },
      { entryId: "off-box", enabled: false, baseUrl: "http://127.0.0.1:1234/v1" },
      { entryId: "v6", enabled: true, baseUrl: "http://[::1]:8000/v1" },
      { entryId: "any", enabled: true, baseUrl: "http://0.0.0.0:8000/v1" },
      { entryId: "lan", enabled: true, baseUrl: "http://192.168.1.5:1234/v1" },
      { entryId: "broken", enabled: true, baseUrl: "not a url" },
    ],
    ...overrides,
  };
}

afterEach(() => {
  setLaneProviderView(null);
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
  it("reads entries, the openai slot and the Ollama base", () => {
    setLaneProviderView(view());
    setOllamaBase("http://ollama.example.com:11434");
    expect(currentLaneFacts()).toEqual({
      openaiSlotLocal: false,
      ollamaLocal: false,
      entries: { "lab-box": true, "off-box": false, v6: true, any: true, lan: false, broken: false },
    });
    expect(laneOfModel("openai:lab-box::m")).toBe("local");
    expect(laneOfModel("openai:off-box::m")).toBe("cloud");
    setOllamaBase("http://127.0.0.1:11434");
    expect(laneOfModel("llama3:8b")).toBe("local");
  });

  it.each<[string, Partial<LaneProviderView>, boolean]>([
    ["engine holds the slot", { engineHoldsSlot: () => true, openaiSlot: () => undefined }, true],
    ["enabled loopback server", { openaiSlot: () => ({ enabled: true, baseUrl: "http://LOCALHOST:1234/v1" }) }, true],
    ["disabled loopback server", { openaiSlot: () => ({ enabled: false, baseUrl: "http://localhost:1234/v1" }) }, false],
    [
      "a failing slot test",
      {
        engineHoldsSlot: () => {
          throw new Error("no engine state");
        },
      },
      false,
    ],
  ])("openai slot: %s", (_label, overrides, local) => {
    setLaneProviderView(view(overrides));
    expect(currentLaneFacts().openaiSlotLocal).toBe(local);
  });

  it("treats a failing entry list and a missing provider view as not local", () => {
    setLaneProviderView(
      view({
        entries: () => {
          throw new Error("store not ready");
        },
      }),
    );
    expect(currentLaneFacts().entries).toEqual({});
    setLaneProviderView(null);
    expect(currentLaneFacts().openaiSlotLocal).toBe(false);
  });
});
