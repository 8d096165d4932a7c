import { describe, expect, it, vi } from "vitest";
import { useModelStore } from "../../models/model_store";
import { useProviderStore } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { CONTEXT_RELOADED_EVENT, forgetContextResolution, resolveContext, type ContextResolution } from "./context_resolution";
import { modelRow as row, resetContextStateAroundEachTest, scriptBridge as script, type BridgeScript as Script } from "./context_test_fixture";
import { getModelContextLength } from "./model_context_length";

vi.setConfig({ testTimeout: 30_000 });

const ENGINE_FILE = "/models/tiny-q4.gguf";

resetContextStateAroundEachTest();

// Provider setups the cases share.
function engineSlot() {
  useProviderStore.getState().setProviderConfig("openai", { managed: true, enabled: true, baseUrl: "http://127.0.0.1:8127/v1", isLocal: true });
  useModelStore.getState().setModels([row("openai::tiny-q4.gguf", { provider: "openai", path: ENGINE_FILE, contextLength: 32768 })]);
}
function lmStudioSlot(lmsRow = true) {
  useProviderStore.getState().setProviderConfig("openai", { managed: false, enabled: true, baseUrl: "http://localhost:1234/v1", isLocal: true });
  useModelStore.getState().setModels([row("openai::qwen3-8b", { provider: "openai", ...(lmsRow ? { lmsKey: "qwen3-8b", providerName: "LM Studio" } : {}) })]);
}
function customServer() {
  const id = useProviderStore.getState().addOpenAIEntry({ name: "Box", baseUrl: "http://127.0.0.1:8080/v1", isLocal: true });
  return `openai:${id}::my-model`;
}
const settings = (patch: Parameters<ReturnType<typeof useSettingsStore.getState>["updateSettings"]>[0]) =>
  useSettingsStore.getState().updateSettings(patch);

interface Case {
  name: string;
  model: string | (() => string);
  setup?: () => void;
  bridge?: Script;
  agent?: boolean;
  expected: Partial<ContextResolution>;
}

const SHOW_131K = { "/api/show": { model_info: { "general.context_length": 131072 } } };

const cases: Case[] = [
  {
    name: "Ollama: the chat window over the model's maximum",
    model: "qwen3:8b",
    bridge: { urls: SHOW_131K },
    expected: { backend: "ollama", contextWindow: 16384, modelMax: 131072, sendWindow: 16384, source: "probe", isTrue: true, adjustable: true },
  },
  {
    name: "Ollama: the agent window over the model's maximum",
    model: "qwen3:8b",
    agent: true,
    bridge: { urls: SHOW_131K },
    expected: { contextWindow: 32768, modelMax: 131072, source: "probe" },
  },
  {
    name: "Ollama: the user's override wins",
    model: "qwen3:8b",
    setup: () => settings({ contextWindowOverride: 8192 }),
    bridge: { urls: SHOW_131K },
    expected: { contextWindow: 8192, modelMax: 131072, source: "user", isTrue: true },
  },
  {
    name: "Ollama: nothing answers, the chat window is a guess",
    model: "qwen3:8b",
    expected: { contextWindow: 16384, modelMax: null, source: "guess", isTrue: false },
  },
  {
    name: "engine: the running context of this model",
    model: "openai::tiny-q4.gguf",
    setup: engineSlot,
    bridge: { commands: { bundled_engine_status: () => ({ running: true, healthy: true, port: 8127, model_path: ENGINE_FILE, ctx: 24576 }) } },
    expected: { backend: "engine", contextWindow: 24576, modelMax: 32768, source: "probe", isTrue: true, adjustable: true },
  },
  {
    name: "engine: running another model, the chosen setting",
    model: "openai::tiny-q4.gguf",
    setup: () => {
      engineSlot();
      settings({ builtinEngine: { ...useSettingsStore.getState().settings.builtinEngine, ctx: 12288, ctxChosen: true } });
    },
    bridge: { commands: { bundled_engine_status: () => ({ running: true, healthy: true, port: 8127, model_path: "/models/other.gguf", ctx: 4096 }) } },
    expected: { contextWindow: 12288, source: "user", isTrue: false },
  },
  {
    name: "engine: stopped, a setting above the trained window is held to it",
    model: "openai::tiny-q4.gguf",
    setup: () => {
      engineSlot();
      settings({ builtinEngine: { ...useSettingsStore.getState().settings.builtinEngine, ctx: 65536, ctxChosen: true } });
    },
    bridge: { commands: { bundled_engine_status: () => ({ running: false, healthy: false, port: 0, model_path: null, ctx: null }) } },
    expected: { contextWindow: 32768, modelMax: 32768, source: "user", isTrue: false },
  },
  {
    name: "engine: stopped and never chosen, the default 8192",
    model: "openai::tiny-q4.gguf",
    setup: engineSlot,
    bridge: { commands: { bundled_engine_status: () => Promise.reject("not running") } },
    expected: { contextWindow: 8192, source: "guess", isTrue: false },
  },
  {
    name: "LM Studio: the loaded context",
    model: "openai::qwen3-8b",
    setup: () => lmStudioSlot(),
    bridge: { commands: { lmstudio_model_context: () => ({ loaded: 4096, max: 40960, state: "loaded" }) } },
    expected: { backend: "lmstudio", contextWindow: 4096, modelMax: 40960, source: "probe", isTrue: true, adjustable: true },
  },
  {
    name: "LM Studio: not loaded, the saved value",
    model: "openai::qwen3-8b",
    setup: () => {
      lmStudioSlot();
      settings({ contextWindowByModel: { "http://localhost:1234/v1|qwen3-8b": 12000 } });
    },
    bridge: { commands: { lmstudio_model_context: () => ({ loaded: null, max: 40960, state: "not-loaded" }) } },
    expected: { contextWindow: 12000, modelMax: 40960, source: "user", isTrue: false },
  },
  {
    name: "LM Studio: not loaded and nothing saved, the maximum held to 16384",
    model: "openai::qwen3-8b",
    setup: () => lmStudioSlot(),
    bridge: { commands: { lmstudio_model_context: () => ({ loaded: null, max: 131072, state: "not-loaded" }) } },
    expected: { contextWindow: 16384, modelMax: 131072, source: "guess", isTrue: false },
  },
  {
    name: "another server on port 1234: what it reports as loaded",
    model: "openai::qwen3-8b",
    setup: () => lmStudioSlot(false),
    bridge: {
      commands: { lmstudio_model_context: () => Promise.reject("lms CLI not found") },
      urls: { "/props": { default_generation_settings: { n_ctx: 6144 } } },
    },
    expected: { backend: "lmstudio", contextWindow: 6144, source: "probe", isTrue: true },
  },
  {
    name: "custom local server: its reported window, not adjustable",
    model: customServer,
    bridge: { urls: { "/v1/models/my-model": { max_model_len: 12288 } } },
    expected: { backend: "local", contextWindow: 12288, modelMax: 12288, sendWindow: 12288, source: "probe", isTrue: true, adjustable: false },
  },
  {
    name: "custom local server: nothing reported, a guess by name",
    model: customServer,
    expected: { backend: "local", contextWindow: 8192, source: "guess", isTrue: false, adjustable: false },
  },
  {
    name: "cloud catalogue window, the send budget capped",
    model: "re-durer::big-model",
    setup: () => useModelStore.getState().setModels([row("re-durer::big-model", { provider: "re-durer", contextLength: 65536 })]),
    expected: { backend: "cloud", contextWindow: 65536, modelMax: 65536, sendWindow: 32768, source: "probe", isTrue: true, adjustable: true },
  },
  {
    name: "cloud model with the user's send window",
    model: "re-durer::big-model",
    setup: () => {
      useModelStore.getState().setModels([row("re-durer::big-model", { provider: "re-durer", contextLength: 65536 })]);
      settings({ cloudSendWindowByModel: { "big-model": 8192 } });
    },
    expected: { contextWindow: 65536, sendWindow: 8192, source: "user" },
  },
  {
    name: "cloud model nobody knows, signed out: 4096",
    model: "re-durer::unknown",
    expected: { backend: "cloud", contextWindow: 4096, sendWindow: 3276, source: "guess", isTrue: false },
  },
  {
    name: "Anthropic: the provider's window",
    model: "anthropic::claude-x",
    expected: { backend: "cloud", contextWindow: 200000, sendWindow: 32768, source: "probe", isTrue: true },
  },
];

describe("context resolution per provider", () => {
  it.each(cases)("$name", async ({ model, setup, bridge, agent, expected }) => {
    setup?.();
    const key = typeof model === "function" ? model() : model;
    script(bridge ?? {});
    expect(await resolveContext(key, { agent })).toMatchObject(expected);
  });
});

describe("the page's cache", () => {
  it("asks once per model, and again after a choice or a reload event", async () => {
    const fake = script({ urls: SHOW_131K });
    const shows = () => fake.calls.filter((call) => call.cmd === "proxy_localhost" && String(call.args.url).endsWith("/api/show")).length;
    engineSlot();
    let ctx = 24576;
    fake.handlers.bundled_engine_status = () => ({ running: true, healthy: true, port: 8127, model_path: ENGINE_FILE, ctx });
    const statuses = () => fake.calls.filter((call) => call.cmd === "bundled_engine_status").length;

    expect((await resolveContext("openai::tiny-q4.gguf")).contextWindow).toBe(24576);
    expect((await resolveContext("openai::tiny-q4.gguf")).contextWindow).toBe(24576);
    expect(statuses()).toBe(1);

    ctx = 16384;
    window.dispatchEvent(new CustomEvent(CONTEXT_RELOADED_EVENT, { detail: { model: "openai::tiny-q4.gguf" } }));
    expect((await resolveContext("openai::tiny-q4.gguf")).contextWindow).toBe(16384);
    expect(statuses()).toBe(2);

    await resolveContext("qwen3:8b");
    forgetContextResolution("openai::tiny-q4.gguf");
    await resolveContext("qwen3:8b");
    expect(shows()).toBe(1);
  });
});

describe("getModelContextLength", () => {
  it.each([
    { name: "cloud catalogue", model: "re-durer::big-model", rows: [row("re-durer::big-model", { contextLength: 65536 })], expected: 65536 },
    { name: "cloud without catalogue or session", model: "re-durer::big-model", rows: [], expected: 4096 },
    { name: "Anthropic's lookup", model: "anthropic::claude-x", rows: [], expected: 200000 },
    { name: "a provider that is not configured", model: "openai:nobody::m", rows: [], expected: 4096 },
  ])("$name", async ({ model, rows, expected }) => {
    script({});
    useModelStore.getState().setModels(rows);
    expect(await getModelContextLength(model)).toBe(expected);
  });
});
