// Pulls and refreshes inside a fake shell whose proxy reaches the Ollama
// stand-in: progress rows, the pulled model picked, failures and the
// not-pullable mark, pause and dismiss, and the notice when a refresh
// replaces a pick that is gone.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { setOllamaBase } from "../backends/ollama/address";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { resetCapabilityCache } from "../backends/ollama/models";
import { resetProviderStoreForTests, useProviderStore } from "../providers/provider_store";
import { startStandin, type Standin } from "../testing/standin";
import { resetInventoryForTests } from "./inventory";
import { resetModelStoreForTests } from "./model_store";
import { modelNoticeText, resetModelNoticesForTests } from "./notices";
import { dismissPull, isNotPullable, pausePull, pullModel, refreshModelInventory, replacedModelText, useModelStore } from "./index";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

let ollama: Standin;
let dir: string;
const script = (value: unknown) => writeFileSync(join(dir, "script.json"), JSON.stringify(value));

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "model-pulls-"));
  script({});
  ollama = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: join(dir, "script.json") } });
});
afterAll(async () => {
  await ollama?.stop();
  rmSync(dir, { recursive: true, force: true });
});

let shell: FakeShell;
let finishPull: (error?: string) => void;
beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  script({ tags: { models: [{ name: "llama3.1:8b", details: { parameter_size: "8.0B" } }] } });
  shell = installFakeShell({
    secret_get: () => null,
    // The backend's proxy: the Ollama stand-in answers, nothing else does.
    proxy_localhost: async (args: Record<string, unknown>) => {
      const url = String(args.url);
      if (!url.startsWith(ollama.url)) throw `error sending request for url (${url}): connection refused`;
      const response = await fetch(url, { method: String(args.method), body: (args.body as string | null) ?? undefined });
      const body = await response.text();
      if (!response.ok) throw `HTTP ${response.status}: ${body}`;
      return body;
    },
    pull_model_stream: () =>
      new Promise((resolve, reject) => {
        finishPull = (error) => (error ? reject(error) : resolve(null));
      }),
    cancel_model_pull: () => null,
  } as Record<string, Handler>);
  setOllamaBase(ollama.url);
  useProviderStore.getState().setProviderConfig("ollama", { enabled: true, baseUrl: ollama.url });
  useProviderStore.getState().setProviderConfig("openai", { enabled: false });
});
afterEach(() => {
  shell.uninstall();
  resetModelStoreForTests();
  resetModelNoticesForTests();
  resetInventoryForTests();
  resetProviderStoreForTests();
  resetCapabilityCache();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

const pullRow = (name: string) => useModelStore.getState().activePulls[name];
const pullCalls = () => shell.calls.filter((call) => call.cmd === "pull_model_stream");

describe("pulls", () => {
  it("shows progress, completes, lists and picks the pulled model, and is not started twice", async () => {
    const pulling = pullModel("qwen3:8b");
    expect(pullRow("qwen3:8b").progress.status).toBe("Starting download...");
    await vi.waitFor(() => expect(pullCalls()).toHaveLength(1));
    void pullModel("qwen3:8b");
    shell.emit("pull-progress", JSON.stringify({ model: "qwen3:8b", data: { status: "pulling abc", completed: 5, total: 10 } }));
    expect(pullRow("qwen3:8b").progress).toMatchObject({ status: "pulling abc", completed: 5, total: 10 });

    script({ tags: { models: [{ name: "llama3.1:8b", details: { parameter_size: "8.0B" } }, { name: "qwen3:8b", details: { parameter_size: "8.2B" } }] } });
    finishPull();
    await pulling;
    expect(pullCalls()).toHaveLength(1);
    expect(pullRow("qwen3:8b")).toMatchObject({ complete: true, progress: { status: "Complete" } });
    expect(useModelStore.getState().models.map((model) => model.name)).toEqual(["llama3.1:8b", "qwen3:8b"]);
    expect(useModelStore.getState().activeModel).toBe("qwen3:8b");
  });

  it("a failed pull says why, and a split repository is marked as not pullable this way", async () => {
    const name = "hf.co/someone/Big-GGUF:Q4_K_M";
    const pulling = pullModel(name);
    await vi.waitFor(() => expect(pullCalls()).toHaveLength(1));
    finishPull("this model is split into several files, which Ollama cannot pull");
    await pulling;
    expect(pullRow(name).progress.status).toBe("Failed: this model is split into several files, which Ollama cannot pull");
    expect(isNotPullable("hf.co/someone/Big-GGUF:Q8_0")).toBe(true);
  });

  it("pause keeps the row as paused; dismiss cancels the backend's pull and removes the row", async () => {
    const first = pullModel("qwen3:8b");
    await vi.waitFor(() => expect(pullCalls()).toHaveLength(1));
    pausePull("qwen3:8b");
    expect(pullRow("qwen3:8b")).toMatchObject({ paused: true, progress: { status: "Paused" } });
    await vi.waitFor(() => expect(shell.calls.some((call) => call.cmd === "cancel_model_pull")).toBe(true));
    finishPull("cancelled");
    await first;
    expect(pullRow("qwen3:8b").progress.status).toBe("Paused");

    // A paused pull starts again.
    const second = pullModel("qwen3:8b");
    await vi.waitFor(() => expect(pullCalls()).toHaveLength(2));
    await dismissPull("qwen3:8b");
    expect(pullRow("qwen3:8b")).toBeUndefined();
    expect(shell.calls.filter((call) => call.cmd === "cancel_model_pull").at(-1)?.args).toEqual({ name: "qwen3:8b" });
    finishPull("cancelled");
    await second;
    expect(pullRow("qwen3:8b")).toBeUndefined();
  });
});

describe("refresh", () => {
  it("a pick that is gone from the list is replaced, with the notice naming both", async () => {
    useModelStore.setState({ activeModel: "gone-model:8b" });
    await refreshModelInventory();
    expect(useModelStore.getState().activeModel).toBe("llama3.1:8b");
    expect(modelNoticeText("model-replaced")).toBe(replacedModelText("gone-model:8b", "llama3.1:8b"));
    expect(replacedModelText("openai::a", "b:8b")).toBe('"a" is gone from the model list, so the chat switched to "b:8b".');
  });

  it("a refresh with every backend failing keeps the pick and does not throw", async () => {
    setOllamaBase("http://127.0.0.1:9");
    useModelStore.setState({ activeModel: "llama3.1:8b" });
    await refreshModelInventory();
    expect(useModelStore.getState().activeModel).toBe("llama3.1:8b");
    expect(useModelStore.getState().inventoryLoaded).toBe(true);
  });
});
