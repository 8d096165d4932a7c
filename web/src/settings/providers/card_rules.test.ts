import { describe, expect, it } from "vitest";
import { defaultProviders, type PersistedProviders, type ProviderConfig } from "../../providers";
import { backendNotice, cardLabel, engineMissing, presetActive, standbyNote, statusFromCheck } from "./card_rules";
import { engineCardStatus } from "./engine_link";
import { PROVIDER_PRESETS } from "../../providers";

const state = (patch: Partial<PersistedProviders> = {}, slot: Partial<ProviderConfig> = {}): PersistedProviders => {
  const providers = defaultProviders();
  providers.openai = { ...providers.openai, ...slot };
  return { providers, hideBackendSelector: false, engineOptedOut: false, openaiEntries: [], ...patch };
};
const lmStudio = { name: "LM Studio", baseUrl: "http://localhost:1234/v1", managed: false };

describe("card status", () => {
  it.each([
    [false, 3, "failed"],
    [false, undefined, "failed"],
    [true, 0, "no-models"],
    [true, 2, "connected"],
    [true, undefined, "connected"],
    [true, null, "connected"],
  ] as const)("reachable %s with %s models → %s", (reachable, count, status) => {
    expect(statusFromCheck(reachable, count)).toBe(status);
  });

  const running = (healthy: boolean) => ({ running: true, healthy, port: 8127, model_path: "/m.gguf", ctx: 4096 });
  it.each([
    ["the engine slot, healthy", "openai", true, { status: running(true), geantwortet: true }, "connected"],
    ["the engine slot, still loading", "openai", true, { status: running(false), geantwortet: true }, null],
    ["the engine slot, not running", "openai", true, { status: { ...running(false), running: false }, geantwortet: true }, "stopped"],
    ["the engine slot after a failed read", "openai", true, { status: null, geantwortet: true }, "stopped"],
    ["the engine slot before any answer", "openai", true, { status: null, geantwortet: false }, null],
    ["another server in the slot", "openai", false, { status: running(true), geantwortet: true }, null],
    ["another provider", "ollama", true, { status: running(true), geantwortet: true }, null],
  ] as const)("engine override: %s", (_name, id, managed, answer, expected) => {
    expect(engineCardStatus(id, { managed }, answer)).toBe(expected);
  });
});

describe("card labels", () => {
  const base = defaultProviders();
  it.each([
    ["the engine slot", base.openai, "Velto Engine"],
    ["a slot named after a preset", { ...base.openai, ...lmStudio }, "LM Studio"],
    ["a slot found by its address", { ...base.openai, name: "my box", baseUrl: "http://LOCALHOST:30000/v1/", managed: false }, "SGLang"],
    ["an unknown slot server", { ...base.openai, name: "my box", baseUrl: "http://10.0.0.5:9000/v1", managed: false }, "Custom (OpenAI-compat)"],
    ["Ollama by its id", { ...base.ollama, name: "renamed" }, "Ollama"],
    ["the cloud by its name", base["re-durer"], "Velto Cloud"],
  ])("%s", (_name, config, label) => {
    expect(cardLabel(config as ProviderConfig)).toBe(label);
  });
});

describe("presets already on", () => {
  const preset = (id: string) => PROVIDER_PRESETS.find((candidate) => candidate.id === id)!;
  const entry = { id: "openai" as const, entryId: "lm-1", name: "LM", baseUrl: "http://localhost:1234/v1/", apiKey: "", isLocal: true, enabled: true };
  it.each([
    ["the engine in the slot", state(), "builtin", true],
    ["the engine switched off", state({}, { enabled: false }), "builtin", false],
    ["LM Studio in the slot", state({}, lmStudio), "lmstudio", true],
    ["LM Studio as an enabled entry", state({ openaiEntries: [entry] }), "lmstudio", true],
    ["LM Studio as a switched-off entry", state({ openaiEntries: [{ ...entry, enabled: false }] }), "lmstudio", false],
    ["Ollama off by default", state(), "ollama", false],
    ["the custom preset has no address to match", state({}, { ...lmStudio, baseUrl: "" }), "custom-openai", false],
  ])("%s", (_name, current, id, active) => {
    expect(presetActive(preset(id), current)).toBe(active);
  });
});

describe("standby notes and notices", () => {
  const displaced = { name: "Velto Engine", baseUrl: "http://127.0.0.1:8127/v1", isLocal: true, managed: true, apiKey: "" };
  it.each([
    ["the occupant is switched off", { enabled: false }, {}, "occupant-off"],
    ["the user switched the waiting server off", { enabled: true }, { disabledByUser: true }, "switched-off"],
    ["the waiting server was taken over", { enabled: true }, {}, "taken-over"],
  ] as const)("%s", (_name, slot, extra, note) => {
    expect(standbyNote({ ...defaultProviders().openai, ...lmStudio, ...slot }, { ...displaced, ...extra })).toBe(note);
  });

  it.each([
    ["the engine holds the slot", state(), false],
    ["the engine waits beside another server", state({}, { ...lmStudio, displaced }), false],
    ["another server without the engine", state({}, lmStudio), true],
    ["the user chose another server over the engine", state({ engineOptedOut: true }, lmStudio), false],
  ])("engine missing: %s → %s", (_name, current, missing) => {
    expect(engineMissing(current)).toBe(missing);
  });

  it("no backend: enabled, all off, none listed", () => {
    expect(backendNotice(state())).toBeNull();
    expect(backendNotice(state({}, { enabled: false }))).toBe("none-enabled");
    expect(backendNotice({ ...state(), providers: {} as PersistedProviders["providers"] })).toBe("none-configured");
  });
});
