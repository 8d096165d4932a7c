// The model store inside a real browser host with the real engine: Ollama
// (the stand-in) and the engine serving the same GGUF list it once, under
// Ollama, and picking an engine model starts the engine, with the slot
// following its port while the usual one is taken. The engine uses fixed
// ports, so this file runs with the other real-engine files, one at a time.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { setComfyHost, setComfyPort } from "../comfy/address";
import { setOllamaBase } from "../backends/ollama/address";
import { bundledEngineStatus, ENGINE_PORT, stopBundledEngine } from "../engine";
import { useProviderStore } from "../providers/provider_store";
import { useSettingsStore } from "../stores/settings_store";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../testing/browser_host";
import { REPO_ROOT, startStandin, type Standin } from "../testing/standin";
import { foldedNote, pickModel, refreshModelInventory, useModelStore } from "./index";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 });

const RUN = browserHostAvailable() || process.env.CI === "true";

// A loopback port nothing listens on (ComfyUI's usual one may be taken).
function closedPort(): Promise<number> {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => resolve(port));
    });
  });
}

function makeGguf(path: string): void {
  execFileSync("/usr/bin/python3", [join(REPO_ROOT, "tests", "tools", "make_gguf.py"), path]);
}

describe.skipIf(!RUN)("the model store against the real engine", () => {
  let host: BrowserHost;
  let ollama: Standin;
  let dir: string;
  let usualPort: Server | null = null;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "model-store-engine-"));
    const models = join(dir, "models");
    execFileSync("mkdir", ["-p", models]);
    makeGguf(join(models, "tiny-chat-q8_0.gguf"));
    makeGguf(join(models, "tiny-solo.gguf"));
    writeFileSync(
      join(dir, "ollama.json"),
      JSON.stringify({
        tags: {
          models: [
            { name: "tiny-chat-q8_0", model: "tiny-chat-q8_0", size: 4096, digest: "abc", details: { parameter_size: "8M", quantization_level: "Q8_0" } },
          ],
        },
      }),
    );
    ollama = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: join(dir, "ollama.json") } });
    host = await startBrowserHost();
    await installHostShell(host);
    useSettingsStore.getState().updateSettings({ hfDownloadPathOverride: models, appMode: "local" });
    setOllamaBase(ollama.url);
    setComfyHost("127.0.0.1");
    setComfyPort(await closedPort());
    useProviderStore.getState().setProviderConfig("ollama", { enabled: true, baseUrl: ollama.url });
  });
  afterAll(async () => {
    await stopBundledEngine().catch(() => {});
    await new Promise((resolve) => (usualPort ? usualPort.close(resolve) : resolve(null)));
    await host?.stop();
    await ollama?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("lists a file that Ollama and the engine both serve once, under Ollama, with the note", async () => {
    await refreshModelInventory();
    const state = useModelStore.getState();
    const names = state.models.map((model) => model.name);
    expect(names).toContain("tiny-chat-q8_0");
    expect(names).not.toContain("openai::tiny-chat-q8_0");
    expect(names).toContain("openai::tiny-solo");
    expect(state.models.find((model) => model.name === "tiny-chat-q8_0")).toMatchObject({ provider: "ollama", digest: "abc" });
    expect(state.foldedRows).toBe(foldedNote(1, "Velto Engine", "Ollama"));
    expect(state.inventoryLoaded).toBe(true);
    expect(state.inventoryRefreshes).toBe(0);
  });

  it("picking an engine model starts the engine, and the slot follows it off its taken usual port", async () => {
    usualPort = await new Promise<Server | null>((resolve) => {
      const holder = createServer();
      holder.once("error", () => resolve(null));
      holder.listen(ENGINE_PORT, "127.0.0.1", () => resolve(holder));
    });
    await pickModel("openai::tiny-solo");
    expect(useModelStore.getState().activeModel).toBe("openai::tiny-solo");
    const status = await bundledEngineStatus();
    expect(status.running).toBe(true);
    expect(String(status.model_path)).toMatch(/tiny-solo\.gguf$/);
    expect(status.port).not.toBe(ENGINE_PORT);
    expect(useProviderStore.getState().providers.openai.baseUrl).toBe(`http://127.0.0.1:${status.port}/v1`);
  });
});
