import { describe, expect, it } from "vitest";
import { providerPlacement } from "./placement";
import { PROVIDER_PRESETS, defaultProviders } from "./presets";
import type { OpenAIEntry, ProviderConfig } from "./provider_types";

const preset = (id: string) => PROVIDER_PRESETS.find((candidate) => candidate.id === id)!;
const engineSlot = defaultProviders().openai;
const lmStudioSlot: ProviderConfig = { ...engineSlot, name: "LM Studio", baseUrl: "http://localhost:1234/v1", managed: false };
const entry = (entryId: string, baseUrl: string, enabled = true): OpenAIEntry => ({
  id: "openai",
  entryId,
  name: entryId,
  baseUrl,
  apiKey: "",
  isLocal: true,
  enabled,
});

describe("providerPlacement", () => {
  it.each([
    ["Ollama goes to its own provider", engineSlot, [], "ollama", { kind: "slot" }],
    ["Anthropic goes to its own provider", engineSlot, [], "anthropic", { kind: "slot" }],
    ["the built-in engine always goes to the slot", lmStudioSlot, [], "builtin", { kind: "slot" }],
    ["a server beside the engine gets a new entry", engineSlot, [], "lmstudio", { kind: "entry-new" }],
    ["an entry at the same address is reused (address compared loosely)", engineSlot, [entry("lm-1", " HTTP://LOCALHOST:1234/v1/ ", false)], "lmstudio", { kind: "entry-existing", entryId: "lm-1" }],
    ["an entry wins over a slot at the same address", lmStudioSlot, [entry("lm-1", "http://localhost:1234/v1")], "lmstudio", { kind: "entry-existing", entryId: "lm-1" }],
    ["a missing slot is taken", undefined, [], "vllm", { kind: "slot" }],
    ["a switched-off slot is taken", { ...engineSlot, enabled: false }, [], "vllm", { kind: "slot" }],
    ["another server at the same address takes the slot", { ...lmStudioSlot, name: "LocalAI", baseUrl: "http://localhost:8080/v1" }, [], "llamacpp", { kind: "slot" }],
    ["a server at another address does not displace the slot's server", lmStudioSlot, [], "vllm", { kind: "entry-new" }],
    ["a cloud preset beside the engine gets a new entry", engineSlot, [entry("x", "http://localhost:8000/v1")], "openrouter", { kind: "entry-new" }],
  ] as const)("%s", (_name, slot, entries, id, expected) => {
    expect(providerPlacement(slot as ProviderConfig | undefined, entries as readonly OpenAIEntry[], preset(id))).toEqual(expected);
  });
});
