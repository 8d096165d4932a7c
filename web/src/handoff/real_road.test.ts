// The hand-off around an agent render against the Ollama and ComfyUI
// stand-ins on loopback, through the page's proxy road (the fake shell's
// proxy forwards each request to the stand-in).
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetOllamaContextCaches } from "../backends/ollama";
import { setOllamaBase } from "../backends/ollama/address";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { setComfyPort } from "../comfy/address";
import { useSettingsStore } from "../stores/settings_store";
import { startStandin, type Standin } from "../testing/standin";
import { useComfyStandin } from "../testing/comfy_standin";
import { handOffBeforeRender, restoreAfterRender } from ".";

const GB = 2 ** 30;
const MODEL = "llama3:8b";
const SDXL = "sd_xl_base_1.0.safetensors";

const comfy = useComfyStandin();
let ollama: Standin;
let shell: FakeShell;

beforeAll(async () => {
  const script = join(mkdtempSync(join(tmpdir(), "handoff-")), "script.json");
  writeFileSync(script, JSON.stringify({ size_vram: { [MODEL]: 8 * GB } }));
  ollama = await startStandin("ollama/server.py", { env: { OLLAMA_STANDIN_SCRIPT: script } });
});
afterAll(async () => {
  await ollama?.stop();
});

async function proxy(args: Record<string, unknown>): Promise<string> {
  const response = await comfy.realFetch(String(args.url), {
    method: String(args.method),
    body: (args.body as string | null) ?? undefined,
    headers: { "Content-Type": "application/json" },
  });
  const body = await response.text();
  if (!response.ok) throw `HTTP ${response.status}: ${body}`;
  return body;
}

const ollamaLog = async () =>
  ((await (await comfy.realFetch(`${ollama.url}/__log`)).json()) as { method: string; path: string; body: string }[]).filter(
    (entry) => entry.path.startsWith("/api/"),
  );

beforeEach(async () => {
  resetOllamaContextCaches();
  useSettingsStore.getState().updateSettings({ exclusiveVramMode: "auto", contextWindowOverride: 4096 });
  shell = installFakeShell({
    proxy_localhost: proxy,
    cancel_proxy_call: () => null,
    get_comfy_gpu_status: () => ({ startedCpu: false, mode: "auto", hasAmd: false }),
    bundled_engine_status: () => ({ running: false, healthy: false, port: 8127, model_path: null, ctx: null }),
    lmstudio_list_loaded: () => ({ readable: true, loaded: [] }),
  });
  setOllamaBase(ollama.url);
  setComfyPort(comfy.standin.port);
  await comfy.realFetch(`${ollama.url}/api/generate`, { method: "POST", body: JSON.stringify({ model: MODEL, prompt: "" }) });
});
afterEach(async () => {
  shell.uninstall();
  await comfy.realFetch(`${ollama.url}/api/generate`, { method: "POST", body: JSON.stringify({ model: MODEL, keep_alive: 0 }) });
  vi.restoreAllMocks();
});

describe("the hand-off against the stand-ins", () => {
  it("unloads the chat model for an SDXL render on a 12 GB card and loads it again afterwards", async () => {
    await comfy.control("/__state", { devices: [{ name: "cuda:0 Stand-in", type: "cuda", vram_total: 12 * GB }] });
    const since = (await ollamaLog()).length;
    const evicted = await handOffBeforeRender("image", SDXL, { providerId: "ollama", name: MODEL, remote: false });
    expect(evicted.ollamaModel).toBe(MODEL);
    const duringRender = (await ollamaLog()).slice(since);
    const unload = duringRender.findIndex((e) => e.path === "/api/generate" && JSON.parse(e.body).keep_alive === 0);
    expect(unload).toBeGreaterThan(0);
    expect(duringRender.slice(unload + 1).some((e) => e.path === "/api/ps")).toBe(true);

    await restoreAfterRender("image", evicted);
    const ps = (await (await comfy.realFetch(`${ollama.url}/api/ps`)).json()) as { models: { name: string }[] };
    expect(ps.models.map((m) => m.name)).toEqual([MODEL]);
    expect((await comfy.requestLog()).some((e) => e.method === "POST" && e.path === "/free")).toBe(true);
  });

  it("leaves the chat model alone on a 24 GB card", async () => {
    await comfy.control("/__state", { devices: [{ name: "cuda:0 Stand-in", type: "cuda", vram_total: 24 * GB }] });
    const since = (await ollamaLog()).length;
    const evicted = await handOffBeforeRender("image", SDXL, { providerId: "ollama", name: MODEL, remote: false });
    expect(evicted).toEqual({ ollamaModel: null, lms: null, bundled: null });
    expect((await ollamaLog()).slice(since).filter((e) => e.path === "/api/generate")).toEqual([]);
  });
});
