import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { writeFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { startStandin, type Standin } from "../testing/standin";

// Each case loads the modules afresh; the first load compiles the module
// tree, which is slow on a busy machine.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

let ollama: Standin;
let scriptFile: string;
beforeAll(async () => {
  await import("../providers/index");
  scriptFile = join(mkdtempSync(join(tmpdir(), "embed-")), "script.json");
  writeFileSync(scriptFile, JSON.stringify({ embed: { models: ["nomic-embed-text"] } }));
  ollama = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: scriptFile } });
});
afterAll(async () => {
  await ollama?.stop();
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

const CHAT_FILE = { name: "qwen3-8b.gguf", path: "/models/qwen3-8b.gguf", size: 5_000_000_000, ctx_train: 40960, vision: true, imagePart: false };
const EMBED_FILE = { name: "nomic-embed-text-v1.5.Q4_K_M.gguf", path: "/models/nomic-embed-text-v1.5.Q4_K_M.gguf", ctx_train: 2048 };

// The backend's proxy as the shell answers it: the body on success, else a
// text with "HTTP <status>: <body>", else the transport failure.
async function proxy(args: Record<string, unknown>): Promise<string> {
  let response: Response;
  try {
    response = await fetch(String(args.url), { method: String(args.method), body: (args.body as string | null) ?? undefined, headers: { "Content-Type": "application/json" } });
  } catch {
    throw `error sending request for url (${String(args.url)}): connection refused`;
  }
  const body = await response.text();
  if (!response.ok) throw `HTTP ${response.status}: ${body}`;
  return body;
}

async function load(handlers: Record<string, Handler>) {
  shell = installFakeShell({
    secret_get: () => null,
    list_bundled_models: () => ({ models: [CHAT_FILE], dirs: [{ path: "/models", status: "ok" }] }),
    bundled_embed_status: () => ({ running: false, healthy: false }),
    proxy_localhost: proxy,
    ...handlers,
  });
  const engine = await import("./index");
  const { useProviderStore } = await import("../providers/index");
  const { useSettingsStore } = await import("../stores/settings_store");
  const bridge = await import("../backends/ollama/address");
  return { ...engine, useProviderStore, useSettingsStore, bridge };
}

const callsOf = (name: string) => shell!.calls.filter((call) => call.cmd === name);
const slotBase = (store: { getState(): { providers: { openai: { baseUrl: string } } } }) => store.getState().providers.openai.baseUrl;

describe("engine operations", () => {
  it("start and swap pass the settings' tuning unless given and the slot follows the answered port", async () => {
    const { startBundledEngine, swapBundledModel, useProviderStore, useSettingsStore } = await load({
      start_bundled_engine: () => ({ running: true, healthy: true, port: 8131 }),
      swap_bundled_model: () => ({ running: true, healthy: true, port: 8127 }),
    });
    await startBundledEngine("/models/a.gguf");
    expect(callsOf("start_bundled_engine")[0].args).toEqual({ modelPath: "/models/a.gguf", tuning: useSettingsStore.getState().settings.builtinEngine });
    expect(slotBase(useProviderStore)).toBe("http://127.0.0.1:8131/v1");
    expect(console.log).toHaveBeenCalledWith(expect.stringContaining("[builtin-engine] the engine moved port, the slot follows"));

    const own = { ...useSettingsStore.getState().settings.builtinEngine, ctx: 2048 };
    await swapBundledModel("/models/b.gguf", own);
    expect(callsOf("swap_bundled_model")[0].args).toEqual({ modelPath: "/models/b.gguf", tuning: own });
    expect(slotBase(useProviderStore)).toBe("http://127.0.0.1:8127/v1");
  });

  it("a failing start reaches the caller unchanged and leaves the slot alone", async () => {
    const { startBundledEngine, useProviderStore } = await load({
      start_bundled_engine: () => {
        throw "The model file is damaged.";
      },
    });
    await expect(startBundledEngine("/models/a.gguf")).rejects.toBe("The model file is damaged.");
    expect(slotBase(useProviderStore)).toBe("http://127.0.0.1:8127/v1");
  });

  it("status follows the running port, else the usual one, and announces each state once", async () => {
    let status: Record<string, unknown> = { running: true, healthy: true, port: 8133, cpuOnly: true, model_path: "/m", ctx: 4096 };
    const { bundledEngineStatus, onEngineNotice, useProviderStore, ENGINE_CPU_ONLY_TEXT } = await load({ bundled_engine_status: () => status });
    const notices: string[] = [];
    onEngineNotice((notice) => {
      expect(notice.durationMs).toBe(300_000);
      notices.push(notice.text);
    });
    await bundledEngineStatus();
    expect(slotBase(useProviderStore)).toBe("http://127.0.0.1:8133/v1");
    await bundledEngineStatus();
    status = { ...status, sanityNote: "The model answered gibberish to a test prompt." };
    await bundledEngineStatus();
    expect(notices).toEqual([ENGINE_CPU_ONLY_TEXT, "The model answered gibberish to a test prompt."]);

    status = { running: false, healthy: false, port: 8133 };
    await bundledEngineStatus();
    expect(slotBase(useProviderStore)).toBe("http://127.0.0.1:8127/v1");
    status = { running: true, healthy: true, port: 8127, cpuOnly: true };
    await bundledEngineStatus();
    expect(notices).toHaveLength(3);
  });
});

describe("model files", () => {
  it("lists with the trimmed extra folder and fills the caches", async () => {
    const engine = await load({
      list_bundled_models: () => ({
        models: [CHAT_FILE, EMBED_FILE],
        dirs: [{ path: "/models", status: "ok" }, { path: "/data/My Models/", status: "ok" }],
      }),
    });
    engine.useSettingsStore.getState().updateSettings({ hfDownloadPathOverride: "  /data/My Models  " });
    expect(engine.lastCustomScanDir()).toBeNull();
    const files = await engine.listBundledModels();
    expect(callsOf("list_bundled_models")[0].args).toEqual({ extraDirs: ["/data/My Models"] });
    expect(files).toHaveLength(2);
    expect(engine.lastScanDirs()).toEqual(["/models", "/data/My Models/"]);
    expect(engine.lastCustomScanDir()).toBe("/data/My Models/");
    expect(engine.bundledCtxTrain("openai::qwen3-8b.gguf")).toBe(40960);
    expect(engine.bundledCtxTrain("openai::other.gguf")).toBeNull();

    expect(engine.bundledToAIModels(files)).toEqual([
      {
        name: "openai::qwen3-8b.gguf",
        model: "qwen3-8b.gguf",
        size: 5_000_000_000,
        type: "text",
        provider: "openai",
        providerName: "Velto Engine",
        effortLevels: ["low", "medium", "high"],
        effortLocal: true,
        path: "/models/qwen3-8b.gguf",
        supportsVision: true,
        imagePartInstalled: false,
      },
    ]);
  });

  it.each([
    ["nomic-embed-text-v1.5.gguf", true],
    ["bge-small-en.gguf", true],
    ["Multilingual-E5-small.gguf", true],
    ["gte-base.gguf", true],
    ["all-MiniLM-sentence-transformers.gguf", true],
    ["Qwen3-Embedding-0.6B.gguf", true],
    ["qwen2.5-7b-instruct.gguf", false],
    ["gemma-3-4b-it.gguf", false],
  ])("%s is an embedding file: %s", async (name, expected) => {
    const { isEmbeddingGgufName } = await load({});
    expect(isEmbeddingGgufName(name)).toBe(expected);
  });

  it.each([
    ["/home/u/model.bin", "That is not a GGUF file. Pick a file that ends in .gguf."],
    ["/home/u/llava-mmproj-f16.gguf", "This is the image part of a vision model, not the model. Pick the model file next to it; Velto AI brings the image part along."],
    [
      "/home/u/Big-Model-Q4-00001-of-00003.gguf",
      "This model is split into several files. Put all parts into the Velto Engine folder (Settings, AI Backends, Model Storage) and Velto AI lists it from there.",
    ],
    ["C:\\Models\\Qwen3-8B.GGUF", null],
    ["/home/u/part-1-of-3.gguf", null],
  ])("pick problem of %s", async (path, problem) => {
    const { ggufPickProblem } = await load({});
    expect(ggufPickProblem(path)).toBe(problem);
  });

  it("adding a file: nothing picked, a refused pick, an import into the extra folder", async () => {
    let picked: string | null = null;
    const engine = await load({ pick_gguf_file: () => picked, import_local_model: (args) => ({ path: `/models/${String(args.name)}.gguf` }) });
    expect(await engine.addGgufFile()).toBeNull();
    picked = "/dl/model-00001-of-00003.gguf";
    await expect(engine.addGgufFile()).rejects.toThrow(/split into several files/);
    expect(callsOf("import_local_model")).toEqual([]);
    engine.useSettingsStore.getState().updateSettings({ hfDownloadPathOverride: "/big/disk" });
    picked = "/dl/Mistral-7B.Q4_K_M.gguf";
    expect(await engine.addGgufFile()).toBe("Mistral-7B.Q4_K_M");
    expect(callsOf("import_local_model")[0].args).toEqual({ path: picked, name: "Mistral-7B.Q4_K_M", destDir: "/big/disk" });
  });

  it("activation: unknown files answer false, same path and tuning share one swap", async () => {
    const swaps: Array<(value: unknown) => void> = [];
    const engine = await load({ swap_bundled_model: () => new Promise((resolve) => swaps.push(resolve)) });
    expect(await engine.activateBuiltinModel("openai::missing.gguf")).toBe(false);
    expect(callsOf("list_bundled_models")).toHaveLength(1);

    const first = engine.activateBuiltinModel("openai::qwen3-8b.gguf");
    const second = engine.activateBuiltinModel("openai::qwen3-8b.gguf");
    const tuned = engine.activateBuiltinModel("openai::qwen3-8b.gguf", { ...engine.useSettingsStore.getState().settings.builtinEngine, ctx: 1024 });
    await vi.waitFor(() => expect(swaps).toHaveLength(2));
    expect(callsOf("list_bundled_models")).toHaveLength(1);
    for (const finish of swaps) finish({ running: true, port: 8127 });
    expect(await Promise.all([first, second, tuned])).toEqual([true, true, true]);
    expect(callsOf("swap_bundled_model").map((call) => call.args.modelPath)).toEqual(["/models/qwen3-8b.gguf", "/models/qwen3-8b.gguf"]);
  });
});

describe("embeddings", () => {
  const engineAnswer = { data: [{ index: 1, embedding: [0.5, 0.25] }, { index: 0, embedding: [1, 2] }, { index: 2, embedding: [1, null] }] };

  it("with the engine in the slot and no embedding file: the install text, and nothing is started", async () => {
    const { embed, bundledEmbedLaneReady, NO_EMBED_MODEL_TEXT } = await load({ start_bundled_embed: () => ({}) });
    await expect(embed(["a"])).rejects.toThrow(NO_EMBED_MODEL_TEXT);
    expect(callsOf("start_bundled_embed")).toEqual([]);
    expect(await bundledEmbedLaneReady()).toBe(false);
  });

  it("with the engine in the slot: starts the embedding file once for concurrent calls and orders vectors by index", async () => {
    let running = false;
    const embedServer = vi.fn((args: Record<string, unknown>) => {
      expect(args.url).toBe("http://127.0.0.1:8128/v1/embeddings");
      expect(JSON.parse(String(args.body))).toEqual({ model: "nomic-embed-text", input: ["a", "b", "c"] });
      return JSON.stringify(engineAnswer);
    });
    const { embed, bundledEmbedLaneReady } = await load({
      list_bundled_models: () => ({ models: [CHAT_FILE, EMBED_FILE], dirs: [] }),
      bundled_embed_status: () => ({ running, healthy: running }),
      start_bundled_embed: () => {
        running = true;
        return {};
      },
      proxy_localhost: embedServer,
    });
    expect(await bundledEmbedLaneReady()).toBe(true);
    const [one, two] = await Promise.all([embed(["a", "b", "c"]), embed(["a", "b", "c"])]);
    expect(one).toEqual([[1, 2], [0.5, 0.25], []]);
    expect(two).toEqual(one);
    expect(callsOf("start_bundled_embed").map((call) => call.args)).toEqual([{ modelPath: EMBED_FILE.path }]);
  });

  it.each([
    { name: "an error text", proxy: () => Promise.reject('HTTP 500: {"error":{"message":"input too long"}}'), text: "Embedding failed (HTTP 500): input too long" },
    { name: "no error text", proxy: () => Promise.reject("HTTP 503: "), text: "Embedding failed (HTTP 503): the Velto Engine embeddings server may still be loading" },
    { name: "no data list", proxy: () => JSON.stringify({ object: "list" }), text: "Unexpected response from the Velto Engine /v1/embeddings endpoint" },
    {
      name: "no connection",
      proxy: () => Promise.reject("error sending request for url (http://127.0.0.1:8128/v1/embeddings): connection refused"),
      text: "Cannot reach the Velto Engine embeddings server. (error sending request for url (http://127.0.0.1:8128/v1/embeddings): connection refused)",
    },
  ])("embeddings server failure: $name", async ({ proxy: answer, text }) => {
    const { embed } = await load({ bundled_embed_status: () => ({ running: true, healthy: true }), proxy_localhost: answer });
    vi.stubGlobal("fetch", () => Promise.reject(new TypeError("fetch failed")));
    try {
      await expect(embed(["a"])).rejects.toThrow(text);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("with Ollama as chat backend: embeds through Ollama, in input order", async () => {
    const { embed, useProviderStore, bridge } = await load({});
    useProviderStore.getState().setProviderConfig("openai", { managed: false, enabled: false });
    bridge.setOllamaBase(ollama.url);
    expect(await embed(["hi", "there"])).toEqual([
      [2, 104 + 105, 0],
      [5, [..."there"].reduce((sum, c) => sum + c.charCodeAt(0), 0), 1],
    ]);
    const log = (await (await fetch(ollama.url + "/__log")).json()) as Array<{ path: string; body: string }>;
    expect(JSON.parse(log.filter((entry) => entry.path === "/api/embed").pop()!.body)).toEqual({ model: "nomic-embed-text", input: ["hi", "there"] });
  });

  it.each([
    { name: "a model not pulled", script: { embed: { models: [] } }, text: 'Embedding model "nomic-embed-text" not found. Run: ollama pull nomic-embed-text' },
    { name: "a server error", script: { embed: { status: 500, body: '{"error":"out of memory"}' } }, text: "Embedding failed (HTTP 500): out of memory" },
    { name: "an empty error", script: { embed: { status: 400, body: "" } }, text: "Embedding failed (HTTP 400): Unknown error" },
    { name: "no embeddings list", script: { embed: { body: '{"model":"nomic-embed-text"}' } }, text: "Unexpected response from Ollama /embed endpoint" },
  ])("Ollama failure: $name", async ({ script, text }) => {
    writeFileSync(scriptFile, JSON.stringify(script));
    try {
      const { embed, useProviderStore, bridge } = await load({});
      useProviderStore.getState().setProviderConfig("openai", { managed: false });
      bridge.setOllamaBase(ollama.url);
      await expect(embed(["a"])).rejects.toThrow(text);
    } finally {
      writeFileSync(scriptFile, JSON.stringify({ embed: { models: ["nomic-embed-text"] } }));
    }
  });

  it("Ollama not running: the reach text", async () => {
    const { embed, useProviderStore, bridge } = await load({});
    useProviderStore.getState().setProviderConfig("openai", { managed: false });
    bridge.setOllamaBase("http://127.0.0.1:9");
    await expect(embed(["a"])).rejects.toThrow(/^Cannot reach Ollama\. Is it running\? \(.*127\.0\.0\.1:9/);
  });
});
