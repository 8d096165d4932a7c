import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";

// Each case loads the store afresh; the first load compiles the module tree,
// which is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });
beforeAll(async () => {
  await import("../providers/index");
});

let shell: FakeShell | null = null;
beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const MODELS = {
  models: [
    { name: "qwen3-8b.gguf", path: "/models/qwen3-8b.gguf", ctx_train: 4096 },
    { name: "gemma.gguf", path: "/models/gemma.gguf", ctx_train: 131072 },
  ],
  dirs: [],
};

async function load(handlers: Record<string, Handler>) {
  shell = installFakeShell({ secret_get: () => null, list_bundled_models: () => MODELS, ...handlers });
  const engine = await import("./index");
  const { useProviderStore } = await import("../providers/index");
  return { ...engine, useProviderStore };
}

const engineCalls = () => shell!.calls.filter((call) => /bundled/.test(call.cmd)).map((call) => call.cmd);

describe("making the engine serve a model", () => {
  it.each([
    {
      name: "not running: starts on the file with the context capped at its training length",
      status: { running: false, healthy: false, port: 8127, model_path: null, ctx: null },
      key: "openai::qwen3-8b.gguf",
      calls: ["list_bundled_models", "bundled_engine_status", "start_bundled_engine"],
      ctx: 4096,
    },
    {
      name: "running another model: swaps, keeping the settings' context",
      status: { running: true, healthy: true, port: 8127, model_path: "/models/qwen3-8b.gguf", ctx: 4096 },
      key: "openai::gemma.gguf",
      calls: ["list_bundled_models", "bundled_engine_status", "swap_bundled_model"],
      ctx: 8192,
    },
    {
      name: "running that model: nothing to do",
      status: { running: true, healthy: true, port: 8127, model_path: "/models/gemma.gguf", ctx: 8192 },
      key: "openai::gemma.gguf",
      calls: ["list_bundled_models", "bundled_engine_status"],
    },
  ])("$name", async ({ status, key, calls, ctx }) => {
    const started = { ...status, running: true, port: 8127 };
    const { ensureEngineModel } = await load({
      bundled_engine_status: () => status,
      start_bundled_engine: () => started,
      swap_bundled_model: () => started,
    });
    await ensureEngineModel(key);
    expect(engineCalls()).toEqual(calls);
    const change = shell!.calls.find((call) => /start_bundled_engine|swap_bundled_model/.test(call.cmd));
    if (ctx) expect((change!.args.tuning as { ctx: number }).ctx).toBe(ctx);
  });

  it("fails with the switched-off sentence, does nothing for another server, names a missing file", async () => {
    const { ensureEngineModel, useProviderStore, ENGINE_SWITCHED_OFF_TEXT } = await load({});
    await expect(ensureEngineModel("openai::gone.gguf")).rejects.toThrow(/"gone\.gguf"/);
    useProviderStore.getState().setProviderConfig("openai", { enabled: false });
    await expect(ensureEngineModel("openai::gemma.gguf")).rejects.toThrow(ENGINE_SWITCHED_OFF_TEXT);
    useProviderStore.getState().setProviderConfig("openai", { enabled: true, managed: false, name: "LM Studio" });
    shell!.calls.length = 0;
    await ensureEngineModel("openai::gemma.gguf");
    expect(engineCalls()).toEqual([]);
  });

  it("waits for a running start before it looks, and the slot follows a new port", async () => {
    let finishStart!: (status: unknown) => void;
    const { ensureEngineModel, trackEngineOperation, useProviderStore } = await load({
      bundled_engine_status: () => ({ running: true, healthy: true, port: 8131, model_path: "/models/qwen3-8b.gguf" }),
      swap_bundled_model: () => ({ running: true, port: 8131 }),
    });
    void trackEngineOperation(new Promise((resolve) => (finishStart = resolve)));
    const ensured = ensureEngineModel("openai::gemma.gguf");
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(engineCalls()).toEqual([]);
    finishStart({});
    await ensured;
    expect(engineCalls()).toEqual(["list_bundled_models", "bundled_engine_status", "swap_bundled_model"]);
    expect(useProviderStore.getState().providers.openai.baseUrl).toBe("http://127.0.0.1:8131/v1");
  });

  it("follows the port only while the slot holds the engine", async () => {
    const { followEnginePort, useProviderStore, isEngineSlotActive } = await load({});
    expect(isEngineSlotActive()).toBe(true);
    followEnginePort(8127);
    expect(useProviderStore.getState().providers.openai.baseUrl).toBe("http://127.0.0.1:8127/v1");
    useProviderStore.getState().setProviderConfig("openai", { managed: false, baseUrl: "http://localhost:1234/v1" });
    expect(isEngineSlotActive()).toBe(false);
    followEnginePort(8128);
    expect(useProviderStore.getState().providers.openai.baseUrl).toBe("http://localhost:1234/v1");
  });
});

describe("engine texts and effort forms", () => {
  it.each([
    { error: new TypeError("Failed to fetch"), explained: true },
    { error: "error sending request for url (http://127.0.0.1:8127/v1/chat/completions): proxy and direct fetch both failed", explained: true },
    { error: "error sending request for url (http://127.0.0.1:9999/v1/chat/completions): connection refused", explained: false },
    { error: new Error("HTTP 400: bad request"), explained: false },
  ])("transport error $error", async ({ error, explained }) => {
    const { explainEngineTransportError } = await load({});
    const answer = explainEngineTransportError(error, "http://127.0.0.1:8127/v1");
    if (!explained) {
      expect(answer).toBe(error);
      return;
    }
    const text = answer instanceof Error ? answer.message : answer;
    expect(text).toBe(
      "The Velto Engine is not answering on 127.0.0.1:8127. It is either still loading a model, failed to start, or was shut down. " +
        "Wait for the model to finish loading and send again, or open Settings, AI Backends, Velto Engine and start it there.",
    );
  });

  it.each([
    { kind: "engine", effort: "max", budget: 0, expected: { reasoning_effort: "max", chat_template_kwargs: { enable_thinking: true, reasoning_effort: "high" } } },
    {
      kind: "engine",
      effort: "low",
      budget: 0,
      expected: { reasoning_effort: "low", chat_template_kwargs: { enable_thinking: true, reasoning_effort: "low" }, thinking_budget_tokens: 1024 },
    },
    {
      kind: "engine",
      effort: "medium",
      budget: 0,
      expected: { reasoning_effort: "medium", chat_template_kwargs: { enable_thinking: true, reasoning_effort: "medium" }, thinking_budget_tokens: 4096 },
    },
    { kind: "engine", effort: "medium", budget: 2000, expected: { reasoning_effort: "medium", chat_template_kwargs: { enable_thinking: true, reasoning_effort: "medium" } } },
    { kind: "llamacpp", effort: "max", budget: 0, expected: { reasoning_effort: "max", chat_template_kwargs: { enable_thinking: true, reasoning_effort: "max" } } },
    { kind: "kobold", effort: "max", budget: 0, expected: { chat_template_kwargs: { enable_thinking: true } } },
    { kind: "kobold", effort: "high", budget: 0, expected: { reasoning_effort: "high", chat_template_kwargs: { enable_thinking: true } } },
    { kind: "engine", effort: "none", budget: 0, expected: { reasoning_effort: "none", chat_template_kwargs: { enable_thinking: true } } },
    { kind: "lmstudio", effort: "high", budget: 0, expected: { reasoning_effort: "high", chat_template_kwargs: { enable_thinking: true } } },
  ])("$kind with $effort (budget $budget)", async ({ kind, effort, budget, expected }) => {
    const { applyLocalEffort } = await load({});
    const body = { reasoning_effort: effort, chat_template_kwargs: { enable_thinking: true } };
    expect(applyLocalEffort(body, kind, budget)).toEqual(expected);
  });
});
