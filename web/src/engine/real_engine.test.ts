// The engine client against the real engine: a real browser host starts the
// engine on a tiny chat model while its usual port is taken (the slot follows
// the port it moved to), and the embeddings server on a tiny embedding model,
// whose vectors come back through the host's proxy in input order. Both use
// fixed ports, so this file holds them for its run.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { backendCall } from "../bridge/backend";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../testing/browser_host";
import { REPO_ROOT } from "../testing/standin";
import { useSettingsStore } from "../stores/settings_store";
import { useProviderStore } from "../providers/provider_store";
import {
  EMBED_PORT,
  ENGINE_PORT,
  bundledEmbedLaneReady,
  bundledEngineStatus,
  embed,
  isManagedBuiltinActive,
  listBundledModels,
  startBundledEngine,
  stopBundledEngine,
} from "./index";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 60_000 });

// CI always has the built program; a bare checkout without one skips this.
const RUN = browserHostAvailable() || process.env.CI === "true";

function portIsFree(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once("error", () => resolve(false));
    probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
  });
}

describe.skipIf(!RUN)("the engine client against the real engine", () => {
  let host: BrowserHost;
  let models: string;
  let usualPort: Server | null = null;
  beforeAll(async () => {
    expect(await portIsFree(EMBED_PORT)).toBe(true);
    models = mkdtempSync(join(tmpdir(), "embed-models-"));
    execFileSync("/usr/bin/python3", [join(REPO_ROOT, "tests", "tools", "make_gguf.py"), join(models, "tiny-chat.gguf")]);
    execFileSync("/usr/bin/python3", [
      join(REPO_ROOT, "tests", "tools", "make_gguf.py"),
      join(models, "bge-tiny.gguf"),
      "--arch",
      "bert",
      "--vocab",
      "wordpiece",
      "--pooling-type",
      "mean",
    ]);
    host = await startBrowserHost();
    await installHostShell(host);
    useSettingsStore.getState().updateSettings({ hfDownloadPathOverride: models });
  });
  afterAll(async () => {
    await stopBundledEngine().catch(() => {});
    await backendCall("stop_bundled_embed").catch(() => {});
    await new Promise((resolve) => (usualPort ? usualPort.close(resolve) : resolve(null)));
    await host?.stop();
    if (models) rmSync(models, { recursive: true, force: true });
  });

  it("the engine moves off its taken usual port and the slot follows", async () => {
    usualPort = await new Promise<Server | null>((resolve) => {
      const holder = createServer();
      holder.once("error", () => resolve(null));
      holder.listen(ENGINE_PORT, "127.0.0.1", () => resolve(holder));
    });
    const chat = (await listBundledModels()).find((file) => file.name === "tiny-chat");
    expect(chat).toBeDefined();
    const started = await startBundledEngine(chat!.path);
    expect(started.port).not.toBe(ENGINE_PORT);
    const base = () => useProviderStore.getState().providers.openai.baseUrl;
    expect(base()).toBe(`http://127.0.0.1:${started.port}/v1`);
    const status = await bundledEngineStatus();
    expect(status.running).toBe(true);
    expect(base()).toBe(`http://127.0.0.1:${status.port}/v1`);
    await stopBundledEngine();
  });

  it("starts the server on the embedding file and answers one vector per text, in input order", async () => {
    expect(isManagedBuiltinActive()).toBe(true);
    const files = await listBundledModels();
    expect(files.map((file) => file.name)).toContain("bge-tiny");
    expect(await bundledEmbedLaneReady()).toBe(true);

    const texts = ["first text", "a second, longer text about something else", "third"];
    const vectors = await embed(texts);
    expect(vectors).toHaveLength(3);
    const width = vectors[0].length;
    expect(width).toBeGreaterThan(0);
    for (const vector of vectors) expect(vector).toHaveLength(width);
    expect(vectors[0]).not.toEqual(vectors[1]);

    // Each text alone gives the vector it got in the batch: the order held.
    const alone = await embed([texts[2]]);
    alone[0].forEach((value, i) => expect(value).toBeCloseTo(vectors[2][i], 3));
  });
});
