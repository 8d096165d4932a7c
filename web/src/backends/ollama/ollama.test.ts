import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { setOllamaBase } from "./address";
import { notAnsweringText } from "../../bridge/local_transport";
import { installFakeShell } from "../../bridge/test_shell";
import { clientHooks, resetClientHooks } from "../../chat/clients/hooks";
import { useSettingsStore } from "../../stores/settings_store";
import { startStandin, type Standin } from "../../testing/standin";
import {
  checkModelCapability,
  deleteModel,
  getGpuMemoryGb,
  getModelContextInfo,
  getModelContextInfoCached,
  getSharedGpuMemoryGb,
  listModels,
  loadModel,
  ModelLoadError,
  OllamaTimeoutError,
  ollamaWindowOption,
  pullModel,
  pullModelDesktop,
  readRunningModels,
  resetCapabilityCache,
  resetOllamaContextCaches,
  scanInstalledModels,
  unloadAllModels,
  unloadModel,
  unloadModelAndLook,
} from ".";

let server: Standin;
let dir: string;
const scriptFile = () => join(dir, "script.json");
const script = (value: unknown) => writeFileSync(scriptFile(), JSON.stringify(value));
const log = async () => (await (await fetch(server.url + "/__log")).json()) as { method: string; path: string; body: string }[];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "ollama-manager-"));
  script({});
  server = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: join(dir, "script.json") } });
});
afterAll(async () => {
  await server?.stop();
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => {
  script({});
  setOllamaBase(server.url);
});
afterEach(() => {
  resetBridgeForTests();
  resetOllamaContextCaches();
  resetCapabilityCache();
  resetClientHooks();
  useSettingsStore.setState((state) => ({ settings: { ...state.settings, contextWindowOverride: 0 } }));
  vi.restoreAllMocks();
});

const show = (body: unknown, status = 200) => ({ status, body });

describe("context window of a model", () => {
  it.each([
    ["a family key only", { model_info: { "llama.context_length": 131072 } }, 131072],
    ["the general key wins", { model_info: { "llama.context_length": 8192, "general.context_length": 32768 } }, 32768],
    ["num_ctx in the parameters text", { parameters: "stop <eot>\nnum_ctx 12288" }, 12288],
    ["zero and negatives never count", { model_info: { "general.context_length": 0, "x.context_length": -5 }, parameters: { num_ctx: 2048 } }, 2048],
  ])("%s", async (_label, body, expected) => {
    script({ show: { m: show(body) } });
    expect(await getModelContextInfo("m")).toEqual({ max: expected, known: true, answered: true });
  });

  it("falls back to the /ps entry when /show knows nothing", async () => {
    script({ show: { "ctx-ps": show({}) }, ps: { models: [{ model: "ctx-ps", context_length: 24576 }] } });
    expect(await getModelContextInfo("ctx-ps")).toEqual({ max: 24576, known: true, answered: true });
  });

  it("gives 4096 unknown when no server answers, and does not cache that", async () => {
    setOllamaBase("http://127.0.0.1:9");
    expect(await getModelContextInfo("m")).toEqual({ max: 4096, known: false, answered: false });
    setOllamaBase(server.url);
    script({ show: { m: show({ model_info: { "general.context_length": 65536 } }) } });
    expect((await getModelContextInfoCached("m")).max).toBe(65536);
  });

  it("gives the window option per class and remembers the last one; the chat client's hook reads it", async () => {
    script({ show: { big: show({ model_info: { "general.context_length": 131072 } }) } });
    expect(await ollamaWindowOption("big", "chat")).toEqual({ num_ctx: 16384 });
    expect(await ollamaWindowOption("big", "agent")).toEqual({ num_ctx: 32768 });
    expect(await ollamaWindowOption("big", undefined)).toEqual({ num_ctx: 32768 });
    expect(await ollamaWindowOption("big", "backend-default")).toEqual({});
    useSettingsStore.setState((state) => ({ settings: { ...state.settings, contextWindowOverride: 65536 } }));
    expect(await clientHooks().ollamaWindowOption("big", "chat")).toEqual({ num_ctx: 65536 });
  });
});

describe("installed models", () => {
  it("lists each name once with its tool support, and deletes", async () => {
    script({
      tags: { models: [{ name: "qwen3:8b" }, { name: "qwen3:8b" }, { name: "llava:7b" }] },
      show: { "qwen3:8b": show({ capabilities: ["completion", "tools"] }), "llava:7b": show({ capabilities: ["vision"] }) },
    });
    const rows = await listModels();
    expect(rows.map((row) => [row.name, row.type, row.supportsTools])).toEqual([
      ["qwen3:8b", "text", true],
      ["llava:7b", "text", false],
    ]);
    await deleteModel("llava:7b");
    const deleted = (await log()).filter((entry) => entry.path === "/api/delete");
    expect(deleted.at(-1)).toMatchObject({ method: "DELETE", body: JSON.stringify({ name: "llava:7b" }) });
    script({ delete: { status: 404, body: '{"error":"not found"}' } });
    await expect(deleteModel("gone")).rejects.toThrow("Failed to delete model");
    setOllamaBase("http://127.0.0.1:9");
    await expect(listModels()).rejects.toThrow("Failed to fetch models");
  });

  it("scans chat models only and tells stale ones apart", async () => {
    script({
      tags: { models: [{ name: "good" }, { name: "nomic-embed-text" }, { name: "bge-m3" }, { name: "old" }, { name: "broken" }] },
      show: {
        good: show({}),
        old: show({ error: '"old" does not support chat' }, 400),
        broken: show({ error: "something else" }, 500),
      },
    });
    expect(await scanInstalledModels()).toEqual([
      { name: "good", ok: true, stale: false },
      expect.objectContaining({ name: "old", ok: false, stale: true }),
      expect.objectContaining({ name: "broken", ok: false, stale: false, error: "something else" }),
    ]);
    expect(await checkModelCapability("missing")).toMatchObject({ ok: false, stale: true });
  });
});

describe("loading and unloading", () => {
  it("loads with the remembered window and keep_alive 10m; unloads and watches it leave", async () => {
    script({ show: { "load-a": show({ model_info: { "general.context_length": 8192 } }) } });
    await ollamaWindowOption("load-a", "chat");
    await loadModel("load-a");
    const body = JSON.parse((await log()).filter((entry) => entry.path === "/api/generate").at(-1)!.body);
    expect(body).toEqual({ model: "load-a", prompt: "", stream: false, keep_alive: "10m", options: { num_ctx: 8192 } });
    expect(await readRunningModels()).toContain("load-a");
    expect(await unloadModelAndLook("load-a")).toBe("unloaded");
    expect(await readRunningModels()).not.toContain("load-a");
  });

  it("reports a model that stays after a successful unload as still busy", async () => {
    await loadModel("all-a");
    await loadModel("all-b");
    script({ stay_loaded: ["all-b"] });
    const result = await unloadAllModels({ settleMs: 600 });
    expect(result.unloaded).toContain("all-a");
    expect(result.stillBusy).toEqual(["all-b"]);
    expect(result.failed).toEqual([]);
    script({});
    await unloadModel("all-b");
  });

  it("names failures: the time limit, a refused load and an unanswered unload", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    script({ load_delay_ms: 1500 });
    const timedOut = loadModel("slow", { timeoutMs: 200 }).catch((e: unknown) => e);
    expect(await timedOut).toBeInstanceOf(OllamaTimeoutError);
    expect(((await timedOut) as Error).message).toBe("Loading slow took longer than 0 minutes and was stopped.");
    script({ unload_delay_ms: 1500 });
    await expect(unloadModel("slow", { timeoutMs: 200 })).rejects.toThrow("Ollama did not answer the unload of slow.");
    script({ generate: { status: 500, error: "unable to load model: /x/blobs/sha256-abc" } });
    const refused = await loadModel("bad").catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ModelLoadError);
    expect((refused as ModelLoadError).kind).toBe("missing-blob");
    expect(error).toHaveBeenCalledWith('[ollama] failed to load model "bad"', expect.any(String));
    const caller = new AbortController();
    script({ load_delay_ms: 1500 });
    const aborted = loadModel("slow", { signal: caller.signal }).catch((e: unknown) => e);
    caller.abort();
    expect(await aborted).not.toBeInstanceOf(OllamaTimeoutError);
    expect((await aborted as Error).name).toBe("AbortError");
  });
});

describe("pulls", () => {
  it("desktop pull passes on only this model's progress and cancels through the backend", async () => {
    let finish: (value: unknown) => void = () => {};
    const shell = installFakeShell({
      pull_model_stream: () => new Promise((resolve) => (finish = resolve)),
      cancel_model_pull: () => null,
    });
    try {
      const seen: unknown[] = [];
      const pull = pullModelDesktop("qwen3:8b", (data) => seen.push(data));
      await vi.waitFor(() => expect(shell.calls.map((call) => call.cmd)).toContain("pull_model_stream"));
      shell.emit("pull-progress", JSON.stringify({ model: "other", data: { status: "x" } }));
      shell.emit("pull-progress", JSON.stringify({ model: "qwen3:8b", data: { status: "pulling", completed: 5, total: 10 } }));
      shell.emit("pull-progress", "not json");
      await pull.cancel();
      shell.emit("pull-progress", JSON.stringify({ model: "qwen3:8b", data: { status: "late" } }));
      finish(null);
      await pull.promise;
      expect(seen).toEqual([{ status: "pulling", completed: 5, total: 10 }]);
      expect(shell.calls.find((call) => call.cmd === "cancel_model_pull")?.args).toEqual({ name: "qwen3:8b" });
    } finally {
      shell.uninstall();
    }
  });

  it("direct pull reads the stream, and names an Ollama that does not answer", async () => {
    const shell = installFakeShell({
      proxy_localhost_stream_chunked: async (args) => {
        const url = String(args.url);
        if (url.startsWith("http://127.0.0.1:9/")) throw `error sending request for url (${url}): tcp connect error`;
        if (JSON.parse(String(args.body)).name === "nope") throw `HTTP 500: {"error":"pull model manifest: file does not exist"}`;
        const channel = args.onChunk as { onmessage: (m: unknown) => void };
        channel.onmessage(new TextEncoder().encode('{"status":"success"}\n'));
        channel.onmessage(new Uint8Array(0));
        return null;
      },
    });
    try {
      vi.spyOn(console, "warn").mockImplementation(() => {});
      setOllamaBase("http://127.0.0.1:11434");
      expect(await (await pullModel("qwen3:8b")).text()).toBe('{"status":"success"}\n');
      await expect(pullModel("nope")).rejects.toThrow('Failed to pull model: HTTP 500 {"error":"pull model manifest: file does not exist"}');
      setOllamaBase("http://127.0.0.1:9");
      await expect(pullModel("qwen3:8b")).rejects.toThrow(notAnsweringText("Ollama", "http://127.0.0.1:9"));
    } finally {
      shell.uninstall();
    }
  });
});

describe("machine figures", () => {
  it.each([
    ["largest card", [{ vendor: "nvidia", memory_mib: 8192 }, { vendor: "amd", memory_mib: 16384 }], 16, 32],
    ["no card: shared falls back to system memory", [], 0, 32],
    ["shared memory reported", [{ vendor: "intel", memory_mib: null, shared_memory_mib: 4096 }], 0, 4],
  ])("%s", async (_label, cards, gpuGb, sharedGb) => {
    const shell = installFakeShell({ detect_gpus: () => cards, system_info: () => ({ totalMemory: 32 * 2 ** 30 }) });
    try {
      expect(await getGpuMemoryGb()).toBe(gpuGb);
      expect(await getSharedGpuMemoryGb()).toBe(sharedGb);
    } finally {
      shell.uninstall();
    }
  });
});
