import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";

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

const STOPPED = { running: false, healthy: false, port: 8127, model_path: null, ctx: null };
const LOADING = { running: true, healthy: false, port: 8127, model_path: "/m/b.gguf", ctx: 4096 };
const HEALTHY = { running: true, healthy: true, port: 8127, model_path: "/m/b.gguf", ctx: 4096 };
const CHAT_AND_EMBED = {
  models: [
    { name: "nomic-embed-text.gguf", path: "/m/nomic-embed-text.gguf" },
    { name: "a.gguf", path: "/m/a.gguf" },
    { name: "b.gguf", path: "/m/b.gguf" },
  ],
  dirs: [],
};
const EMBED_ONLY = { models: [{ name: "bge-small.gguf", path: "/m/bge-small.gguf" }], dirs: [] };

const fails = (text: string): Handler => () => {
  throw new Error(text);
};

describe("starting the engine with repair", () => {
  it.each([
    { name: "a healthy engine is fine", status: HEALTHY, models: CHAT_AND_EMBED, repair: true, result: { ok: true, repaired: false }, starts: [] },
    {
      name: "only embedding models",
      status: STOPPED,
      models: EMBED_ONLY,
      repair: true,
      result: {
        ok: false,
        repaired: false,
        reason: "The Velto Engine is installed but has no chat model to load yet. Open Models, Get new and install one, then test again.",
      },
      starts: [],
    },
    {
      name: "without repair it only explains",
      status: STOPPED,
      models: CHAT_AND_EMBED,
      repair: false,
      result: {
        ok: false,
        repaired: false,
        reason: "The Velto Engine is not running. 2 chat models are installed. Pick one in the chat model picker to start the engine.",
      },
      starts: [],
    },
    {
      name: "with repair the first chat model starts",
      status: STOPPED,
      models: CHAT_AND_EMBED,
      repair: true,
      result: { ok: true, repaired: true },
      starts: [["start_bundled_engine", "/m/a.gguf"]],
    },
    {
      name: "the preferred model, by key",
      status: STOPPED,
      models: CHAT_AND_EMBED,
      repair: true,
      prefer: "openai::b.gguf",
      result: { ok: true, repaired: true },
      starts: [["start_bundled_engine", "/m/b.gguf"]],
    },
    {
      name: "a running engine that never became healthy is switched",
      status: LOADING,
      models: CHAT_AND_EMBED,
      repair: true,
      prefer: "/m/a.gguf",
      result: { ok: true, repaired: true },
      starts: [["swap_bundled_model", "/m/a.gguf"]],
    },
    {
      name: "a preferred model that is gone",
      status: STOPPED,
      models: CHAT_AND_EMBED,
      repair: true,
      prefer: "openai::gone.gguf",
      result: {
        ok: false,
        repaired: false,
        reason: `The model "gone.gguf" is no longer in the Velto Engine's model folders. Download it again or pick another model.`,
      },
      starts: [],
    },
    {
      name: "a failed status read counts as stopped",
      status: new Error("bridge"),
      models: CHAT_AND_EMBED,
      repair: true,
      result: { ok: true, repaired: true },
      starts: [["start_bundled_engine", "/m/a.gguf"]],
    },
  ])("$name", async ({ status, models, repair, prefer, result, starts }) => {
    shell = installFakeShell({
      secret_get: () => null,
      bundled_engine_status: status instanceof Error ? fails(status.message) : () => status,
      list_bundled_models: () => models,
      start_bundled_engine: () => HEALTHY,
      swap_bundled_model: () => HEALTHY,
    });
    const { startEngineWithRepair } = await import("./index");
    expect(await startEngineWithRepair({ repair, preferModel: prefer })).toEqual(result);
    const started = shell.calls
      .filter((call) => call.cmd === "start_bundled_engine" || call.cmd === "swap_bundled_model")
      .map((call) => [call.cmd, call.args.modelPath]);
    expect(started).toEqual(starts);
  });

  it("passes the stored tuning and gives a failed start's reason", async () => {
    shell = installFakeShell({
      secret_get: () => null,
      bundled_engine_status: () => STOPPED,
      list_bundled_models: () => CHAT_AND_EMBED,
      start_bundled_engine: fails("The Velto Engine could not load a.gguf: out of memory."),
    });
    const { startEngineWithRepair } = await import("./index");
    const { useSettingsStore } = await import("../stores/settings_store");
    useSettingsStore.getState().updateSettings({
      builtinEngine: { ...useSettingsStore.getState().settings.builtinEngine, ctx: 2048, flashAttn: "on" },
    });
    expect(await startEngineWithRepair({ repair: true })).toEqual({
      ok: false,
      repaired: false,
      reason: "The Velto Engine could not load a.gguf: out of memory.",
    });
    const start = shell.calls.find((call) => call.cmd === "start_bundled_engine");
    expect(start?.args.tuning).toMatchObject({ ctx: 2048, flashAttn: "on" });
  });

  it("is not ok outside the desktop shell", async () => {
    const { startEngineWithRepair } = await import("./index");
    expect(await startEngineWithRepair({ repair: true })).toEqual({ ok: false, repaired: false });
  });
});
