// Embeddings through the real engine: a real browser host starts the
// engine's embeddings server on a tiny embedding model written for the test,
// and the vectors come back through the host's proxy in input order. The
// embeddings server has a fixed port, so this file holds it for its run.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { backendCall } from "../bridge/backend";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../testing/browser_host";
import { REPO_ROOT } from "../testing/standin";
import { useSettingsStore } from "../stores/settings_store";
import { EMBED_PORT, bundledEmbedLaneReady, embed, isManagedBuiltinActive, listBundledModels } from "./index";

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

describe.skipIf(!RUN)("embeddings through the engine's embeddings server", () => {
  let host: BrowserHost;
  let models: string;
  beforeAll(async () => {
    expect(await portIsFree(EMBED_PORT)).toBe(true);
    models = mkdtempSync(join(tmpdir(), "embed-models-"));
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
    await backendCall("stop_bundled_embed").catch(() => {});
    await host?.stop();
    if (models) rmSync(models, { recursive: true, force: true });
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
