// The model store's picks against a fake shell and the Ollama stand-in:
// deferred releases wait for the local lane, the engine switches one pick at
// a time, provider changes drop the picks they affect, and hydration clears
// the retired cloud pick.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { setOllamaBase } from "../backends/ollama/address";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { resetBundledModelsForTests } from "../engine/bundled_models";
import { useProviderStore } from "../providers/provider_store";
import { resetProviderStoreForTests } from "../providers/provider_store";
import { takeSlot } from "../providers/slot_handover";
import { useRunStore } from "../runs/run_store";
import { useSettingsStore } from "../stores/settings_store";
import { startStandin, type Standin } from "../testing/standin";
import { hasPendingRelease, resetDeferredReleasesForTests } from "./deferred_release";
import { resetInventoryForTests, resumeEngine, setInventoryPauseForTests } from "./inventory";
import { resetModelStoreForTests } from "./model_store";
import { modelNoticeText, resetModelNoticesForTests } from "./notices";
import { releaseSwapLock } from "./swap_lock";
import { resetSwitchStampsForTests } from "./switch_stamp";
import {
  ENGINE_FILE_GONE_TEXT,
  ENGINE_SLOT_TAKEN_TEXT,
  RETIRED_AUTO_CLOUD_PICK,
  STILL_SWITCHING_TEXT,
  MODELS_KEY,
  engineDroppedText,
  finishReasonAfterSwitch,
  hydrateModelPicks,
  pickAfterListing,
  pickModel,
  registerActiveModelNote,
  registerOpenGroupModels,
  useModelStore,
  type ModelRecord,
} from "./index";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

let ollama: Standin;
let dir: string;
const script = (value: unknown) => writeFileSync(join(dir, "script.json"), JSON.stringify(value));
const ollamaLog = async () => (await (await fetch(ollama.url + "/__log")).json()) as { method: string; path: string; body: string }[];
const unloads = async () =>
  (await ollamaLog())
    .filter((entry) => entry.path === "/api/generate")
    .map((entry) => JSON.parse(entry.body) as { model: string; keep_alive?: unknown })
    .filter((body) => body.keep_alive === 0)
    .map((body) => body.model);

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "model-store-"));
  script({});
  ollama = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: join(dir, "script.json") } });
});
afterAll(async () => {
  await ollama?.stop();
  rmSync(dir, { recursive: true, force: true });
});

let shell: FakeShell | null = null;
beforeEach(() => {
  localStorage.clear();
  setOllamaBase(ollama.url);
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetDeferredReleasesForTests();
  resetModelStoreForTests();
  resetModelNoticesForTests();
  resetInventoryForTests();
  resetSwitchStampsForTests();
  setInventoryPauseForTests(null);
  resetBundledModelsForTests();
  resetProviderStoreForTests();
  releaseSwapLock();
  registerActiveModelNote(null);
  registerOpenGroupModels(null);
  useRunStore.setState({ runs: {}, aborters: {}, generating: {} });
  useSettingsStore.getState().updateSettings({ appMode: "local" });
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const text = (name: string, patch: Partial<ModelRecord> = {}): ModelRecord => ({ name, model: name, size: 0, type: "text", ...patch });
const engineRow = (file: string): ModelRecord =>
  text("openai::" + file, { model: file, provider: "openai", providerName: "Velto Engine", path: `/models/${file}.gguf` });

function shellWith(handlers: Record<string, Handler>): FakeShell {
  shell = installFakeShell({ secret_get: () => null, secret_set: () => null, ...handlers });
  return shell;
}

describe("hydration", () => {
  it.each([
    ["the retired cloud pick is cleared once", { activeModel: RETIRED_AUTO_CLOUD_PICK, lastCloudModel: RETIRED_AUTO_CLOUD_PICK }, { activeModel: null, lastCloudModel: null, autoCloudPickCleared: true }],
    ["after that it is a pick like any other", { activeModel: RETIRED_AUTO_CLOUD_PICK, autoCloudPickCleared: true }, { activeModel: RETIRED_AUTO_CLOUD_PICK, lastCloudModel: RETIRED_AUTO_CLOUD_PICK }],
    ["a local pick fills an empty last local pick", { activeModel: "qwen3:8b" }, { activeModel: "qwen3:8b", lastLocalModel: "qwen3:8b", lastCloudModel: null }],
    ["a cloud pick keeps a last cloud pick", { activeModel: "re-durer::a", lastCloudModel: "re-durer::b" }, { lastCloudModel: "re-durer::b", lastLocalModel: null }],
    ["unknown filters fall back to all", { categoryFilter: "audio" }, { categoryFilter: "all" }],
  ])("%s", (_, stored, expected) => {
    expect(hydrateModelPicks(stored)).toMatchObject(expected);
  });

  it("a persisted retired cloud pick comes back from web storage as no pick", async () => {
    localStorage.setItem(MODELS_KEY, JSON.stringify({ state: { activeModel: RETIRED_AUTO_CLOUD_PICK, lastCloudModel: RETIRED_AUTO_CLOUD_PICK, categoryFilter: "text" }, version: 0 }));
    await useModelStore.persist.rehydrate();
    const state = useModelStore.getState();
    expect(state.activeModel).toBeNull();
    expect(state.lastCloudModel).toBeNull();
    expect(state.categoryFilter).toBe("text");
    expect(JSON.parse(localStorage.getItem(MODELS_KEY)!).state.autoCloudPickCleared).toBe(true);
  });
});

describe("the pick a new model list keeps or makes", () => {
  const lora = { ...text("detail-lora.safetensors", { type: "image" }), source: "lora" as const };
  it.each([
    ["an empty list keeps the pick", [], "gone:8b", false, "gone:8b"],
    ["a listed pick stays", [text("small:1b"), text("kept:3b")], "kept:3b", false, "kept:3b"],
    ["a LoRA row is never kept", [lora, text("qwen3:8b")], lora.name, false, "qwen3:8b"],
    ["the first local text model of at least 7B", [text("re-durer::big-70b"), text("small:4b"), text("mystery"), text("llama3.1:8b"), text("qwen3:14b")], "gone", false, "llama3.1:8b"],
    ["none when nothing qualifies", [text("small:4b")], "gone", false, null],
    ["cloud mode leaves the pick alone", [text("llama3.1:8b")], "re-durer::x", true, "re-durer::x"],
  ])("%s", (_, models, active, cloud, expected) => {
    expect(pickAfterListing(models as ModelRecord[], active as string, cloud as boolean)).toBe(expected);
  });
});

describe("releasing the previous pick", () => {
  const store = () => useModelStore.getState();
  beforeEach(() => {
    store().setModels([text("qwen3:8b"), text("llama3.1:8b")]);
    store().setActiveModel("qwen3:8b");
  });

  it("unloads the previous Ollama model only once the local run has ended", async () => {
    useRunStore.getState().bookRun("chat-1", "local", "run-1");
    store().setActiveModel("llama3.1:8b");
    expect(store().lastLocalModel).toBe("llama3.1:8b");
    expect(finishReasonAfterSwitch("chat-1", "disconnect")).toBe("model_switch");
    expect(finishReasonAfterSwitch("chat-1", "disconnect", Date.now() + 31_000)).toBe("disconnect");
    expect(finishReasonAfterSwitch("chat-2", "disconnect")).toBe("disconnect");
    expect(hasPendingRelease("ollama:qwen3:8b")).toBe(true);
    // Two round trips to the stand-in: an unload sent at once would be in its log by now.
    await unloads();
    expect(await unloads()).not.toContain("qwen3:8b");
    expect(hasPendingRelease("ollama:qwen3:8b")).toBe(true);

    useRunStore.getState().endRun("chat-1", "run-1");
    await vi.waitFor(async () => expect(await unloads()).toContain("qwen3:8b"), { timeout: 10_000 });
  });

  it("does not unload a model picked again, or one of the open group chat, while the run went on", async () => {
    await fetch(ollama.url + "/__log?clear=1").catch(() => {});
    const before = (await unloads()).length;
    registerOpenGroupModels(() => ["group-member:8b"]);
    store().setModels([text("qwen3:8b"), text("llama3.1:8b"), text("group-member:8b")]);
    store().setActiveModel("group-member:8b");
    useRunStore.getState().bookRun("chat-1", "local", "run-1");
    store().setActiveModel("llama3.1:8b");
    store().setActiveModel("qwen3:8b");
    useRunStore.getState().endRun("chat-1", "run-1");
    await vi.waitFor(() => {
      expect(hasPendingRelease("ollama:qwen3:8b")).toBe(false);
      expect(hasPendingRelease("ollama:group-member:8b")).toBe(false);
      expect(hasPendingRelease("ollama:llama3.1:8b")).toBe(false);
    });
    // Only the model nobody needs any more went.
    await vi.waitFor(async () => expect((await unloads()).slice(before)).toEqual(["llama3.1:8b"]));
  });

  it("a new pick aborts local memory extraction and notes the model on the open conversation", () => {
    const noted: (string | null)[] = [];
    registerActiveModelNote((key) => void noted.push(key));
    const aborted = vi.fn();
    useRunStore.getState().bookRun("chat-1::memory-extraction", "local", "run-m");
    useRunStore.getState().registerAborter("chat-1::memory-extraction", aborted);
    useRunStore.getState().bookRun("chat-2::memory-extraction", "cloud", "run-c");
    store().setActiveModel("re-durer::cloud-model");
    expect(aborted).toHaveBeenCalledOnce();
    expect(Object.keys(useRunStore.getState().runs)).toEqual(["chat-2::memory-extraction"]);
    expect(noted).toEqual(["re-durer::cloud-model"]);
    expect(store().lastCloudModel).toBe("re-durer::cloud-model");
    expect(store().lastLocalModel).toBe("qwen3:8b");
  });
});

describe("picking engine models", () => {
  function engineShell(extra: Record<string, Handler> = {}) {
    let finishSwap: () => void = () => {};
    let serving: string | null = null;
    const fake = shellWith({
      list_bundled_models: () => ({ models: [{ name: "tiny-a", path: "/models/tiny-a.gguf" }, { name: "tiny-b", path: "/models/tiny-b.gguf" }], dirs: [] }),
      bundled_engine_status: () => ({ running: serving !== null, healthy: serving !== null, port: 8127, model_path: serving }),
      swap_bundled_model: (args) =>
        new Promise((resolve) => {
          finishSwap = () => {
            serving = String(args.modelPath);
            resolve({ running: true, healthy: true, port: 8127 });
          };
        }),
      stop_bundled_engine: () => null,
      ...extra,
    });
    useModelStore.getState().setModels([engineRow("tiny-a"), engineRow("tiny-b"), text("qwen3:8b")]);
    return { fake, finishSwap: () => finishSwap() };
  }

  it("a second engine pick while the engine switches is turned away with the still-switching text", async () => {
    const { fake, finishSwap } = engineShell();
    const first = pickModel("openai::tiny-a");
    await vi.waitFor(() => expect(fake.calls.some((call) => call.cmd === "swap_bundled_model")).toBe(true));
    await pickModel("openai::tiny-b");
    expect(modelNoticeText("engine-switching")).toBe(STILL_SWITCHING_TEXT);
    expect(useModelStore.getState().activeModel).toBe("openai::tiny-a");
    finishSwap();
    await first;
    expect(fake.calls.filter((call) => call.cmd === "swap_bundled_model").map((call) => call.args.modelPath)).toEqual(["/models/tiny-a.gguf"]);
    // The pick's own swap and the store's release of the previous engine pick share one swap.
    const second = pickModel("openai::tiny-b");
    await vi.waitFor(() => expect(fake.calls.filter((call) => call.cmd === "swap_bundled_model")).toHaveLength(2));
    finishSwap();
    await second;
    await vi.waitFor(() => expect(hasPendingRelease("builtin-engine")).toBe(false));
    expect(fake.calls.filter((call) => call.cmd === "swap_bundled_model").map((call) => call.args.modelPath)).toEqual(["/models/tiny-a.gguf", "/models/tiny-b.gguf"]);
    expect(useModelStore.getState().activeModel).toBe("openai::tiny-b");
  });

  it("takes the slot for the engine and restores the previous pick when the file is gone", async () => {
    engineShell({ list_bundled_models: () => ({ models: [], dirs: [] }) });
    const slot = useProviderStore.getState().providers.openai;
    useProviderStore.getState().setProviderConfig("openai", { ...takeSlot(slot, { name: "LM Studio", baseUrl: "http://localhost:1234/v1", isLocal: true }) });
    useModelStore.getState().setActiveModel("qwen3:8b");
    await pickModel("openai::tiny-a");
    expect(useProviderStore.getState().providers.openai).toMatchObject({ name: "Velto Engine", managed: true, enabled: true, baseUrl: "http://127.0.0.1:8127/v1" });
    expect(useProviderStore.getState().providers.openai.displaced).toMatchObject({ name: "LM Studio" });
    expect(modelNoticeText("engine-error")).toBe(`${ENGINE_SLOT_TAKEN_TEXT} Couldn't start the Velto Engine with "tiny-a": ${ENGINE_FILE_GONE_TEXT}`);
    expect(useModelStore.getState().activeModel).toBe("qwen3:8b");
  });

  it("the engine losing the slot drops its pick with the notice, and regaining it brings the pick back", async () => {
    engineShell();
    useModelStore.setState({ activeModel: "openai::tiny-a" });
    const slot = useProviderStore.getState().providers.openai;
    useProviderStore.getState().setProviderConfig("openai", { ...takeSlot(slot, { name: "LM Studio", baseUrl: "http://localhost:1234/v1", isLocal: true }) });
    expect(useModelStore.getState().activeModel).toBeNull();
    expect(modelNoticeText("engine-pick-dropped")).toBe(engineDroppedText("tiny-a", "LM Studio"));
    expect(useModelStore.getState().reviveBuiltinEngineForActivePick()).toBe(true);
    expect(useModelStore.getState().activeModel).toBe("openai::tiny-a");
  });

  it("a backend switched off clears the pick it served", async () => {
    useProviderStore.getState().setProviderConfig("ollama", { enabled: true });
    useModelStore.setState({ activeModel: "qwen3:8b" });
    useProviderStore.getState().setProviderConfig("ollama", { enabled: false, disabledByUser: true });
    await vi.waitFor(() => expect(useModelStore.getState().activeModel).toBeNull());
  });
});

describe("the one-time engine resume", () => {
  it.each([
    ["a start that never gets healthy is not tried again", ["the engine did not become healthy in 120 s"], 1, "failed"],
    ["a passing failure is tried again after 1.5 s and 5 s", ["socket closed", "socket closed"], 3, "activated"],
    ["three failures give up with the notice", ["socket closed", "socket closed", "socket closed"], 3, "failed"],
  ])("%s", async (_, failures, attempts, outcome) => {
    const waits: number[] = [];
    setInventoryPauseForTests(async (ms) => void waits.push(ms));
    let swaps = 0;
    shellWith({
      list_bundled_models: () => ({ models: [{ name: "tiny-a", path: "/models/tiny-a.gguf" }], dirs: [] }),
      bundled_engine_status: () => ({ running: false, healthy: false, port: 8127 }),
      swap_bundled_model: () => {
        const failure = failures[swaps];
        swaps += 1;
        if (failure) throw failure;
        return { running: true, healthy: true, port: 8127 };
      },
    });
    useModelStore.setState({ models: [engineRow("tiny-a")], activeModel: "openai::tiny-a" });
    expect(await resumeEngine()).toBe(outcome);
    expect(swaps).toBe(attempts);
    expect(waits).toEqual([1_500, 5_000].slice(0, attempts - 1));
    if (outcome === "failed") {
      expect(modelNoticeText("engine-error")).toBe(`Couldn't start the Velto Engine with "tiny-a": ${failures[failures.length - 1]}`);
    }
  });

  it("a running engine or a pick of another backend is left alone", async () => {
    let running = true;
    shellWith({ bundled_engine_status: () => ({ running, healthy: running, port: 8127 }) });
    useModelStore.setState({ models: [engineRow("tiny-a"), text("qwen3:8b")], activeModel: "openai::tiny-a" });
    expect(await resumeEngine()).toBe("running");
    running = false;
    useModelStore.setState({ activeModel: "qwen3:8b" });
    expect(await resumeEngine()).toBe("not eligible");
  });
});
