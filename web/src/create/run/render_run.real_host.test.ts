// The render run on the whole road: a real `velto --browser` carries
// ComfyUI's HTTP through its proxy and ComfyUI's WebSocket through its
// bridge, to the stand-in ComfyUI on loopback. What the fake-shell file
// proves about the run's own rules is not repeated here; these cases are the
// ones only the real bridge can answer for. The shell globals cannot be
// removed again, so this file has them to itself.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { backendCall } from "../../bridge/backend";
import { ComfyWebSocketClient } from "../../comfy";
import { setComfyHost, setComfyPort } from "../../comfy/address";
import { evictChatBackendsForRender, resetCpuRenderFactsForTests, resetRenderJuggleForTests, restoreChatBackendsAfterRender } from "../../handoff";
import { browserHostAvailable, installHostShell, startBrowserHost, type BrowserHost } from "../../testing/browser_host";
import { useComfyStandin, waitFor } from "../../testing/comfy_standin";
import { startStandin } from "../../testing/standin";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { buildDynamicWorkflow } from "../workflows";
import { scenarioCatalogue } from "../workflows/testing/generic_catalogue";
import { setRenderDepsForTests } from "./deps";
import { cancel, generate } from "./render_run";

vi.setConfig({ testTimeout: 60_000, hookTimeout: 60_000 });

// CI always has the built program; a bare checkout without one skips these.
const RUN = browserHostAvailable() || process.env.CI === "true";

const comfy = useComfyStandin();
const MODEL = "sdxl_base.safetensors";
const OUTPUT_FILE = "a_lighthouse_00001_.png";

const SUCCESS_HISTORY = {
  outputs: { "7": { images: [{ filename: OUTPUT_FILE, subfolder: "", type: "output" }] } },
  status: {
    status_str: "success",
    completed: true,
    messages: [
      ["execution_start", { prompt_id: "PROMPT_ID", timestamp: 1_000 }],
      ["execution_success", { prompt_id: "PROMPT_ID", timestamp: 13_300 }],
    ],
  },
};

function sdxlState(): void {
  useCreateStore.setState({
    backend: "local",
    mode: "image",
    imageSubMode: "text2img",
    imageModel: MODEL,
    imageModelType: "sdxl",
    imageModelList: [{ name: MODEL, type: "sdxl" }],
    prompt: "a lighthouse at dusk",
    negativePrompt: "",
    steps: 3,
    cfgScale: 7,
    sampler: "euler",
    scheduler: "normal",
    width: 512,
    height: 512,
    seed: -1,
    batchSize: 1,
    selectedLoras: [],
  } as never);
}

/** The id the builder gives the first node of a class, read from a dry run's graph. */
async function nodeIdOf(classType: string): Promise<string> {
  const request = { model: MODEL, prompt: "x", negativePrompt: "", seed: 1, steps: 3, cfgScale: 7, sampler: "euler", scheduler: "normal", width: 512, height: 512, batchSize: 1 };
  const graph = (await buildDynamicWorkflow(request, "sdxl")) as Record<string, { class_type: string }>;
  return Object.entries(graph).find(([, node]) => node.class_type === classType)![0];
}

describe.skipIf(!RUN)("a local render through the desktop shell", () => {
  let host: BrowserHost;
  let handoff: string[] = [];
  let logStart = 0;

  async function submittedPrompts(): Promise<{ client_id: string }[]> {
    return (await comfy.requestLog()).slice(logStart).filter((r) => r.method === "POST" && r.path === "/prompt").map((r) => JSON.parse(r.body));
  }

  beforeAll(async () => {
    host = await startBrowserHost();
    await installHostShell(host);
  });

  afterAll(async () => {
    await backendCall("comfy_ws_disconnect").catch(() => {});
    await host?.stop();
  });

  beforeEach(async () => {
    resetCreateStoreForTests();
    resetRenderJuggleForTests();
    resetCpuRenderFactsForTests();
    // The backend's proxy and WebSocket bridge go to the configured port; the page addresses the same one.
    await backendCall("set_comfyui_port", { port: comfy.standin.port });
    setComfyHost("127.0.0.1");
    setComfyPort(comfy.standin.port);
    handoff = [];
    // A client of its own per case, so one case's socket never serves the next.
    const clientId = "real-road-" + Math.random().toString(36).slice(2);
    setRenderDepsForTests({
      clientId,
      ws: new ComfyWebSocketClient({ clientId }),
      evictChatBackendsForRender: (onStatus) => {
        handoff.push("evict");
        return evictChatBackendsForRender(onStatus);
      },
      restoreChatBackendsAfterRender: (record, delay) => {
        handoff.push("restore");
        return restoreChatBackendsAfterRender(record, delay);
      },
    });
    await comfy.control("/__state", { object_info: scenarioCatalogue({ checkpoints: [MODEL] }) });
    logStart = (await comfy.requestLog()).length;
    sdxlState();
  });

  afterEach(() => {
    setRenderDepsForTests();
    vi.restoreAllMocks();
  });

  it("follows the bridge's events through every phase to one gallery item, ignoring another prompt's", async () => {
    const loader = await nodeIdOf("CheckpointLoaderSimple");
    const decoder = await nodeIdOf("VAEDecode");
    await comfy.control("/__state", {
      on_prompt: {
        history: SUCCESS_HISTORY,
        events: [
          { type: "execution_start", data: { prompt_id: "PROMPT_ID" } },
          { type: "progress", data: { prompt_id: "someone-else", value: 1, max: 9 } },
          { type: "executing", data: { prompt_id: "PROMPT_ID", node: loader } },
          { type: "progress", data: { prompt_id: "PROMPT_ID", value: 2, max: 3 } },
          { type: "executing", data: { prompt_id: "PROMPT_ID", node: decoder } },
          { type: "execution_complete", data: { prompt_id: "PROMPT_ID" } },
        ],
      },
    });
    const phases: string[] = [];
    const labels: string[] = [];
    const stop = useCreateStore.subscribe((s) => {
      if (phases.at(-1) !== s.progressPhase) phases.push(s.progressPhase);
      if (labels.at(-1) !== s.progressText) labels.push(s.progressText);
    });
    const log = vi.spyOn(console, "log");

    await generate();
    stop();

    const state = useCreateStore.getState();
    expect(state.error).toBeNull();
    expect(state.isGenerating).toBe(false);
    // The events came over the bridge, not from polling.
    expect(log.mock.calls.some(([line]) => line === "WebSocket unavailable, using polling fallback")).toBe(false);
    expect(phases).toEqual(["idle", "queued", "loading-model", "sampling", "decoding", "complete", "idle"]);
    expect(labels).toContain("Sampling step 2/3...");
    expect(labels).not.toContain("Sampling step 1/9...");
    expect(state.gallery).toHaveLength(1);
    expect(state.gallery[0]).toMatchObject({ type: "image", filename: OUTPUT_FILE, builderUsed: "dynamic", model: MODEL });
    expect(state.gallery[0].seed).toBeGreaterThanOrEqual(0);
    expect(state.gallery[0].seed).toBeLessThanOrEqual(2147483646);
    expect(state.lastGenTime).toBe("12.3s");
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it("completes by polling ComfyUI through the proxy when its WebSocket is refused", async () => {
    await comfy.control("/__ws/refuse", { refuse: true });
    await comfy.control("/__state", { on_prompt: { history: SUCCESS_HISTORY, events: [] } });
    const log = vi.spyOn(console, "log");

    await generate();

    expect(log.mock.calls.some(([line]) => line === "WebSocket unavailable, using polling fallback")).toBe(true);
    const state = useCreateStore.getState();
    expect(state.error).toBeNull();
    expect(state.gallery.map((item) => item.filename)).toEqual([OUTPUT_FILE]);
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it("gives the chat models back after ComfyUI rejects the workflow", async () => {
    const body = JSON.stringify({
      error: { message: "Prompt outputs failed validation" },
      node_errors: { "1": { class_type: "CheckpointLoaderSimple", errors: [{ message: "Value not in list", details: "ckpt_name: 'x' not in ['y']" }] } },
    });
    await comfy.control("/__state", { prompt_status: 400, prompt_body: body });

    await generate();

    const state = useCreateStore.getState();
    expect(state.error).toBe(
      "Generation failed: Failed to submit: ComfyUI rejected workflow: Prompt outputs failed validation | Node 1 (CheckpointLoaderSimple): Value not in list (ckpt_name: 'x')",
    );
    expect(state.isGenerating).toBe(false);
    expect(state.gallery).toEqual([]);
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it("a cancel while submitting leaves nothing in ComfyUI's queue and says nothing", async () => {
    await comfy.control("/__state", { on_prompt: { queue: "pending", events: [] } });
    let cancelled = false;
    const stop = useCreateStore.subscribe((s) => {
      if (s.progressText !== "Submitting to ComfyUI..." || cancelled) return;
      cancelled = true;
      cancel();
    });

    await generate();
    stop();

    expect(cancelled).toBe(true);
    expect(await submittedPrompts()).toHaveLength(1);
    const queue = (await (await comfy.realFetch(comfy.standin.url + "/queue")).json()) as { queue_pending: unknown[] };
    expect(queue.queue_pending).toEqual([]);
    const state = useCreateStore.getState();
    expect(state.error).toBeNull();
    expect(state.isGenerating).toBe(false);
    expect(state.currentPromptId).toBeNull();
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it("fails with the stopped-responding text when ComfyUI dies mid-render, and gives the chat models back", async () => {
    // A ComfyUI of this case's own, since it is killed.
    const doomed = await startStandin("comfyui/api_server.py");
    try {
      await backendCall("set_comfyui_port", { port: doomed.port });
      setComfyPort(doomed.port);
      await (
        await comfy.realFetch(doomed.url + "/__state", {
          method: "POST",
          body: JSON.stringify({
            object_info: scenarioCatalogue({ checkpoints: [MODEL] }),
            on_prompt: { queue: "running", events: [{ type: "execution_start", data: { prompt_id: "PROMPT_ID" } }] },
          }),
        })
      ).json();
      const run = generate();
      await waitFor(() => useCreateStore.getState().progressPhase === "queued", "the render to be queued", 30_000);
      doomed.child.kill("SIGKILL");

      await run;

      const state = useCreateStore.getState();
      expect(state.error).toBe("Generation failed: ComfyUI stopped responding during generation");
      expect(state.isGenerating).toBe(false);
      expect(state.gallery).toEqual([]);
      expect(handoff).toEqual(["evict", "restore"]);
    } finally {
      await doomed.stop();
    }
  });
});
