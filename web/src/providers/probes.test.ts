import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";

// A loopback server answering JSON from a table of paths; everything else 404.
interface FakeServer {
  base: string;
  hits: string[];
  close(): Promise<void>;
}
const servers: Server[] = [];
async function serve(routes: Record<string, unknown>): Promise<FakeServer> {
  const hits: string[] = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent((request.url ?? "").split("?")[0]);
    hits.push(path);
    if (!(path in routes)) {
      response.writeHead(404).end("{}");
      return;
    }
    response.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(routes[path]));
  });
  servers.push(server);
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  return { base: `http://127.0.0.1:${port}`, hits, close: () => new Promise((resolve) => server.close(() => resolve())) };
}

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
});
afterEach(async () => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.restoreAllMocks();
  await Promise.all(servers.splice(0).map((server) => new Promise((resolve) => server.close(resolve))));
});

async function load() {
  const providers = await import("./index");
  const { useSettingsStore } = await import("../stores/settings_store");
  return { ...providers, useSettingsStore };
}

describe("context windows", () => {
  it.each([
    {
      name: "LM Studio's loaded length, trained maximum from its record",
      routes: { "/api/v0/models/qwen3-8b": { loaded_context_length: 4096, max_context_length: 40960 } },
      window: 4096,
      trained: 40960,
    },
    {
      name: "the single model record (vLLM) after a failed LM Studio probe",
      routes: { "/v1/models/qwen3-8b": { max_model_len: 16384 } },
      window: 16384,
    },
    {
      name: "the props answer of llama.cpp",
      routes: { "/props": { default_generation_settings: { n_ctx: 0, params: { n_ctx: 12288 } } } },
      window: 12288,
    },
    {
      name: "the model list, matched by root, trained from meta",
      routes: {
        "/v1/models": {
          data: [
            { id: "other", meta: { n_ctx: 1 } },
            { id: "alias", root: "qwen3-8b", meta: { n_ctx: 8192, n_ctx_train: 32768 } },
          ],
        },
      },
      window: 8192,
      trained: 32768,
    },
    { name: "KoboldCpp's true maximum as {value}", routes: { "/api/extra/true_max_context_length": { value: 6144 } }, window: 6144 },
    { name: "non-positive numbers count as absent", routes: { "/props": { n_ctx: -1 }, "/api/extra/true_max_context_length": 0 }, window: undefined },
  ])("$name", async ({ routes, window, trained }) => {
    const server = await serve(routes);
    const { probeWindow } = await load();
    expect(await probeWindow({ baseUrl: server.base + "/v1/", isLocal: true }, "qwen3-8b")).toEqual(
      trained === undefined ? (window === undefined ? { trained: undefined } : { window, trained: undefined }) : { window, trained },
    );
  });

  it("probes a LAN server once per model within five minutes and a cloud server never", async () => {
    const server = await serve({ "/props": { n_ctx: 8192 } });
    const { probeWindow } = await load();
    const target = { baseUrl: server.base + "/v1", isLocal: true };
    await probeWindow(target, "m");
    const count = server.hits.length;
    await probeWindow(target, "m");
    expect(server.hits.length).toBe(count);
    expect(await probeWindow({ baseUrl: "https://api.example.com/v1", isLocal: false }, "m")).toEqual({});
  });

  it("a user window larger than the server's is clamped to it", async () => {
    const server = await serve({ "/props": { n_ctx: 32768 } });
    const { getContextWindow, useSettingsStore, isTrustworthyWindow } = await load();
    const baseUrl = server.base + "/v1/";
    useSettingsStore.getState().updateSettings({ contextWindowByModel: { [`${server.base}/v1|m`]: 65536.7 } });
    const info = await getContextWindow({ baseUrl, isLocal: true }, "m");
    expect(info).toEqual({ tokens: 32768, source: "user", modelMax: 32768, clampedFrom: 65536 });
    expect(isTrustworthyWindow(info)).toBe(true);
    useSettingsStore.getState().updateSettings({ contextWindowByModel: { [`${server.base}/v1|m`]: 16000 } });
    expect(await getContextWindow({ baseUrl, isLocal: true }, "m")).toEqual({ tokens: 16000, source: "user", modelMax: 32768 });
  });

  it.each([
    { model: "gpt-4o-mini", listed: {}, expected: { tokens: 128000, source: "guess", guessKind: "table" }, trusted: true },
    { model: "my-model", listed: { declared: 50000 }, expected: { tokens: 50000, source: "probe" }, trusted: true },
    { model: "qwen2.5-7b", listed: { trained: 131072 }, expected: { tokens: 131072, source: "trained" }, trusted: false },
    { model: "Llama-3.1-8B", listed: {}, expected: { tokens: 131072, source: "guess", guessKind: "name" }, trusted: false },
  ])("cloud model $model", async ({ model, listed, expected, trusted }) => {
    const { getContextWindow, rememberListedWindow, isTrustworthyWindow, contextSourceLabel } = await load();
    const target = { baseUrl: "https://api.example.com/v1", isLocal: false };
    rememberListedWindow(target.baseUrl, model, listed);
    const info = await getContextWindow(target, model);
    expect(info).toEqual(expected);
    expect(isTrustworthyWindow(info)).toBe(trusted);
    expect(contextSourceLabel(info.source)).toBe(
      { probe: "from server", user: "set by you", trained: "from the model's training limit (the server may run smaller)", guess: "estimated" }[
        info.source
      ],
    );
  });

  it.each([
    ["llama-3.2-3b", 131072],
    ["llama3.3:70b", 131072],
    ["llama3:8b", 8192],
    ["Qwen3-Coder", 32768],
    ["gemma3:12b", 8192],
    ["phi3.5", 128000],
    ["phi4", 16384],
    ["mistral-small-3", 32768],
    ["mistral-nemo", 128000],
    ["mixtral-8x22b", 32768],
    ["deepseek-r1:14b", 64000],
    ["deepseek-coder", 32000],
    ["command-r-plus", 128000],
    ["yi-34b", 32768],
    ["starcoder2", 32768],
    ["nous-hermes", 8192],
    ["granite-3.1-8b", 128000],
    ["something", 8192],
  ])("name rule: %s → %i", async (model, tokens) => {
    const { windowByName } = await load();
    expect(windowByName(model as string)).toBe(tokens);
  });

  it("loaded context comes from the engine's status while it holds the slot", async () => {
    shell = installFakeShell({
      bundled_engine_status: () => ({ running: true, healthy: true, port: 8127, model_path: "/m.gguf", ctx: 24576 }),
      proxy_localhost: () => Promise.reject("HTTP 404: {}"),
    });
    const { loadedContextLength } = await load();
    expect(await loadedContextLength({ baseUrl: "http://127.0.0.1:8127/v1", isLocal: true }, "m.gguf")).toBe(24576);
  });

  it("loaded context falls back from LM Studio to the props window", async () => {
    const lms = await serve({ "/api/v0/models/m": { loaded_context_length: 3000 }, "/props": { n_ctx: 9000 } });
    const cpp = await serve({ "/props": { n_ctx: 9000 } });
    const { loadedContextLength, useProviderStore } = await load();
    useProviderStore.getState().setProviderConfig("openai", { managed: false });
    expect(await loadedContextLength({ baseUrl: lms.base + "/v1", isLocal: true }, "m")).toBe(3000);
    expect(await loadedContextLength({ baseUrl: cpp.base + "/v1", isLocal: true }, "m")).toBe(9000);
  });
});

describe("tool support and effort", () => {
  it("LM Studio's capabilities decide per model; else the template's flag for all", async () => {
    const lms = await serve({
      "/api/v0/models": { data: [{ id: "tools", capabilities: ["tool_use"] }, { id: "plain", capabilities: [] }] },
      "/props": { chat_template_caps: { supports_tools: false } },
    });
    const cpp = await serve({ "/props": { chat_template_caps: { supports_tools: true } } });
    const bare = await serve({});
    const { modelSupportsTools } = await load();
    const lmsTarget = { baseUrl: lms.base + "/v1", isLocal: true };
    expect(await modelSupportsTools(lmsTarget, "tools")).toBe(true);
    expect(await modelSupportsTools(lmsTarget, "plain")).toBe(false);
    expect(await modelSupportsTools({ baseUrl: cpp.base + "/v1", isLocal: true }, "any")).toBe(true);
    expect(await modelSupportsTools({ baseUrl: bare.base + "/v1", isLocal: true }, "any")).toBeUndefined();
  });

  it.each([
    {
      name: "KoboldCpp",
      routes: { "/api/extra/version": { result: "KoboldCpp", version: "1.80" } },
      kind: "kobold",
      levels: ["low", "medium", "high", "max"],
    },
    {
      name: "LM Studio with levels",
      routes: {
        "/api/v1/models": {
          models: [{ key: "other" }, { key: "gpt-oss", capabilities: { reasoning: { allowed_options: ["off", "low", "high", "max"] } } }],
        },
      },
      kind: "lmstudio",
      levels: ["low", "high"],
    },
    {
      name: "LM Studio matched by a loaded instance",
      routes: {
        "/api/v1/models": {
          models: [{ key: "k", loaded_instances: [{ id: "gpt-oss" }], capabilities: { reasoning: { allowed_options: ["medium"] } } }],
        },
      },
      kind: "lmstudio",
      levels: ["medium"],
    },
    { name: "LM Studio without levels", routes: { "/api/v1/models": { models: [] } }, kind: "lmstudio", note: "LM Studio lists no effort levels for this model." },
    {
      name: "llama.cpp whose template takes effort",
      routes: { "/props": { chat_template: "{% if reasoning_effort %}…" } },
      kind: "llamacpp",
      levels: ["low", "medium", "high"],
    },
    {
      name: "llama.cpp without the effort setting",
      routes: { "/props": { chat_template: "{{ messages }}" } },
      kind: "unknown",
      note: "The chat template of this model has no effort setting.",
    },
    { name: "a plain server", routes: {}, kind: "unknown", note: "This backend does not take effort levels." },
  ])("$name", async ({ routes, kind, levels, note }) => {
    const server = await serve(routes);
    const { localEffortKind, effortLevelsFor, getServerFacts } = await load();
    const entry = { id: "openai" as const, entryId: "lab", name: "Lab", baseUrl: server.base + "/v1", apiKey: "", isLocal: true, enabled: true };
    const found = await localEffortKind(entry);
    expect(found).toBe(kind);
    expect(effortLevelsFor(found, await getServerFacts(entry.baseUrl), "gpt-oss")).toEqual(note ? { levels: [], note } : { levels });
  });

  it("the managed slot is the engine and cloud servers are unknown, without probes", async () => {
    const { localEffortKind, useProviderStore } = await load();
    const state = useProviderStore.getState();
    expect(await localEffortKind(state.providers.openai)).toBe("engine");
    expect(await localEffortKind(state.providers["re-durer"])).toBe("unknown");
    expect(await localEffortKind({ ...state.providers.anthropic })).toBe("unknown");
  });
});

describe("server facts", () => {
  it("asks the five facts at the root once, remembers failures, asks again after five minutes", async () => {
    const server = await serve({ "/props": { n_ctx: 1 } });
    const { getServerFacts } = await load();
    const now = vi.spyOn(Date, "now");
    now.mockReturnValue(1_000_000);
    const facts = await getServerFacts(server.base + "/v1//");
    expect(facts).toEqual({ koboldVersion: null, lmsV1Models: null, props: { n_ctx: 1 }, models: null, kobold: null });
    expect([...server.hits].sort()).toEqual(["/api/extra/true_max_context_length", "/api/extra/version", "/api/v1/models", "/props", "/v1/models"]);
    now.mockReturnValue(1_000_000 + 299_999);
    await getServerFacts(server.base + "/v1");
    expect(server.hits.length).toBe(5);
    now.mockReturnValue(1_000_000 + 300_000);
    await getServerFacts(server.base + "/v1");
    expect(server.hits.length).toBe(10);
  });
});

describe("server facts inside the desktop shell", () => {
  it("registers a LAN host with the proxy once, then probes through it", async () => {
    shell = installFakeShell({
      register_openai_host: () => null,
      proxy_localhost: ({ url }) => (String(url).endsWith("/props") ? '{"n_ctx": 4096}' : Promise.reject("HTTP 404: none")),
    });
    const { getServerFacts } = await load();
    const facts = await getServerFacts("http://10.1.2.3:8080/v1");
    expect(facts.props).toEqual({ n_ctx: 4096 });
    const commands = shell.calls.map((call) => call.cmd).filter((cmd) => cmd !== "secret_get");
    expect(commands[0]).toBe("register_openai_host");
    expect(commands.filter((cmd) => cmd === "register_openai_host")).toHaveLength(1);
    expect(commands.filter((cmd) => cmd === "proxy_localhost")).toHaveLength(5);
    expect(shell.calls.find((call) => call.cmd === "register_openai_host")!.args).toEqual({ host: "10.1.2.3" });
  });
});

describe("local server detection", () => {
  it("reports the presets whose probe succeeds, with their ports", async () => {
    const ollama = await serve({ "/api/tags": { models: [] } });
    const lms = await serve({ "/v1/models": { data: [] } });
    const silent = await serve({});
    const { detectLocalServers } = await load();
    const port = (server: FakeServer) => Number(new URL(server.base).port);
    const presets = [
      { id: "ollama", name: "Ollama", providerId: "ollama" as const, baseUrl: ollama.base + "/v1", isLocal: true },
      { id: "lmstudio", name: "LM Studio", providerId: "openai" as const, baseUrl: lms.base + "/v1", isLocal: true },
      { id: "vllm", name: "vLLM", providerId: "openai" as const, baseUrl: silent.base + "/v1", isLocal: true },
      { id: "custom-openai", name: "Custom", providerId: "openai" as const, baseUrl: "", isLocal: false },
    ];
    expect(await detectLocalServers(presets)).toEqual([
      { id: "ollama", name: "Ollama", baseUrl: ollama.base + "/v1", port: port(ollama) },
      { id: "lmstudio", name: "LM Studio", baseUrl: lms.base + "/v1", port: port(lms) },
    ]);
    expect(ollama.hits).toEqual(["/api/tags"]);
  });

  it("gives up on a server that does not answer in time", async () => {
    const server = createServer(() => {
      // never answers
    });
    servers.push(server);
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
    const { detectLocalServers } = await load();
    const presets = [{ id: "jan", name: "Jan", providerId: "openai" as const, baseUrl: base, isLocal: true }];
    expect(await detectLocalServers(presets, { probeMs: 5_000, serverMs: 50 })).toEqual([]);
    server.closeAllConnections();
  });

  it("inside the desktop shell the probes go through the proxy", async () => {
    shell = installFakeShell({
      proxy_localhost: ({ url }) => (String(url) === "http://localhost:1234/v1/models" ? '{"data":[]}' : Promise.reject("HTTP 404: no")),
    });
    const { detectLocalServers } = await load();
    const found = await detectLocalServers();
    expect(found).toEqual([{ id: "lmstudio", name: "LM Studio", baseUrl: "http://localhost:1234/v1", port: 1234 }]);
    const probed = shell.calls.filter((call) => call.cmd === "proxy_localhost");
    expect(probed.every((call) => call.args.timeoutMs === 2000)).toBe(true);
    expect(probed.map((call) => call.args.url)).toContain("http://localhost:11434/api/tags");
  });
});

describe("extra model ids", () => {
  it("keeps the first 20 distinct valid ids of a longer list", async () => {
    const { parseExtraModelIds } = await load();
    const ids = Array.from({ length: 25 }, (_, index) => `model-${index}`);
    const text = ["", " model-0 ", "model-0", "has space", "x".repeat(201), "tab\there", ...ids].join(",");
    expect(parseExtraModelIds(text)).toEqual(ids.slice(0, 20));
    expect(parseExtraModelIds("a\nb, c,,a")).toEqual(["a", "b", "c"]);
  });

  it("reads the setting under the trimmed, lower-cased base URL", async () => {
    const { extraModelIdsFor, useSettingsStore } = await load();
    useSettingsStore.getState().updateSettings({ extraModelIds: { "http://box:8000/v1": "m1, m2" } });
    expect(extraModelIdsFor(" HTTP://Box:8000/v1/ ")).toEqual(["m1", "m2"]);
  });
});
