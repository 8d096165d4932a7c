// @vitest-environment node
// The render run on the road a person takes: the Create store's state, the
// desktop shell's commands answered by a fake shell, ComfyUI's HTTP API and
// WebSocket served by the stand-in ComfyUI and carried by the shell's bridge
// as the backend carries them, and the real workflow builder. Node's own
// environment, so the bridge's WebSocket is a real one; the fake shell's
// globals live on the global object, the page's window here.
import { WebSocket as NodeWebSocket } from "undici";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../bridge/test_shell";
import { resetBridgeForTests } from "../../bridge/backend";
import { ComfyWebSocketClient } from "../../comfy";
import { setComfyHost, setComfyPort } from "../../comfy/address";
import { evictChatBackendsForRender, resetCpuRenderFactsForTests, resetRenderJuggleForTests, restoreChatBackendsAfterRender } from "../../handoff";
import { useComfyStandin, waitFor } from "../../testing/comfy_standin";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { scenarioCatalogue } from "../workflows/testing/generic_catalogue";
import { WorkflowUnavailableError } from "../workflows";
import { setRenderDepsForTests } from "./deps";
import { cancel, generate } from "./render_run";

(globalThis as { window?: unknown }).window ??= globalThis;

const comfy = useComfyStandin();
const CLIENT = "kh-run-" + Math.random().toString(36).slice(2);
const MODEL = "sdxl_base.safetensors";
const REFUSED = "proxy_localhost: Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server";

let shell: FakeShell;
let sockets: NodeWebSocket[] = [];
let handoff: string[] = [];

// The backend's side: proxy_localhost carries ComfyUI's HTTP, comfy_ws_connect
// opens ComfyUI's WebSocket and hands each message on as an event.
function shellHandlers() {
  return {
    async proxy_localhost(args: Record<string, unknown>) {
      const url = new URL(String(args.url));
      let response: Response;
      try {
        response = await comfy.realFetch(comfy.standin.url + url.pathname + url.search, {
          method: String(args.method ?? "GET"),
          body: (args.body as string | null) ?? undefined,
          headers: (args.headers as Record<string, string> | null) ?? undefined,
        });
      } catch {
        throw REFUSED;
      }
      const text = await response.text();
      if (!response.ok) throw `HTTP ${response.status}: ${text}`;
      return text;
    },
    cancel_proxy_call: () => null,
    comfy_ws_connect: (args: Record<string, unknown>) =>
      new Promise((resolve, reject) => {
        const socket = new NodeWebSocket(`${comfy.wsUrl}?clientId=${String(args.clientId)}`);
        socket.onopen = () => {
          sockets.push(socket);
          resolve(null);
        };
        socket.onerror = () => reject("ComfyUI's WebSocket refused the connection");
        socket.onmessage = (event) => shell.emit("comfy-ws-message", String(event.data));
        socket.onclose = () => shell.emit("comfy-ws-closed", null);
      }),
    comfy_ws_disconnect: () => null,
    comfyui_status: () => ({ running: true, isLocal: true, found: true, complete: true }),
    get_comfy_gpu_status: () => ({ startedCpu: true, mode: "auto", hasAmd: false }),
    comfy_model_target: () => ({ remote: false }),
    check_model_sizes: () => [],
  };
}

function sdxlState() {
  useCreateStore.setState({
    backend: "local",
    mode: "image",
    imageSubMode: "text2img",
    imageModel: MODEL,
    imageModelType: "sdxl",
    imageModelList: [{ name: MODEL, type: "sdxl" }],
    prompt: "a lighthouse at dusk",
    negativePrompt: "blurry",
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

const OUTPUT = { "7": { images: [{ filename: "a_lighthouse_00001_.png", subfolder: "", type: "output" }] } };
const SUCCESS_HISTORY = {
  outputs: OUTPUT,
  status: {
    status_str: "success",
    completed: true,
    messages: [
      ["execution_start", { prompt_id: "PROMPT_ID", timestamp: 1_000 }],
      ["execution_success", { prompt_id: "PROMPT_ID", timestamp: 13_300 }],
    ],
  },
};

function classIdOf(graph: Record<string, { class_type: string }>, classType: string): string {
  return Object.entries(graph).find(([, node]) => node.class_type === classType)![0];
}

// Submitted graphs, read back from the stand-in's request log.
let logStart = 0;
async function submittedGraphs(): Promise<{ prompt: Record<string, { class_type: string; inputs: Record<string, unknown> }>; client_id: string }[]> {
  return (await comfy.requestLog()).slice(logStart).filter((r) => r.method === "POST" && r.path === "/prompt").map((r) => JSON.parse(r.body));
}

async function runToEnd(): Promise<void> {
  await generate();
  expect(useCreateStore.getState().isGenerating).toBe(false);
}

beforeEach(async () => {
  resetBridgeForTests();
  resetCreateStoreForTests();
  resetRenderJuggleForTests();
  resetCpuRenderFactsForTests();
  shell = installFakeShell(shellHandlers());
  setComfyHost("127.0.0.1");
  setComfyPort(comfy.standin.port);
  handoff = [];
  setRenderDepsForTests({
    clientId: CLIENT,
    ws: new ComfyWebSocketClient({ clientId: CLIENT }),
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
  for (const socket of sockets) socket.close();
  sockets = [];
  setRenderDepsForTests();
  shell.uninstall();
  vi.restoreAllMocks();
});

describe("a local render against ComfyUI", () => {
  it("goes through the stages to one gallery item, ignoring another prompt's events", async () => {
    const phases: string[] = [];
    const labels: string[] = [];
    const stop = useCreateStore.subscribe((s) => {
      if (phases.at(-1) !== s.progressPhase) phases.push(s.progressPhase);
      if (labels.at(-1) !== s.progressText) labels.push(s.progressText);
    });
    // The decoder's id is the builder's to choose: find it in a dry run's graph first.
    const { buildDynamicWorkflow } = await import("../workflows");
    const graph = (await buildDynamicWorkflow({ model: MODEL, prompt: "x", negativePrompt: "", seed: 1, steps: 3, cfgScale: 7, sampler: "euler", scheduler: "normal", width: 512, height: 512, batchSize: 1 }, "sdxl")) as never;
    const decoder = classIdOf(graph, "VAEDecode");
    const loader = classIdOf(graph, "CheckpointLoaderSimple");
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

    await runToEnd();
    stop();
    const state = useCreateStore.getState();
    expect(state.error).toBeNull();
    expect(phases).toEqual(["idle", "queued", "loading-model", "sampling", "decoding", "complete", "idle"]);
    expect(labels).toContain("Sampling step 2/3...");
    expect(labels).not.toContain("Sampling step 1/9...");
    expect(labels).toEqual(expect.arrayContaining(["Checking ComfyUI...", "Submitting to ComfyUI...", "Fetching results...", "Complete!"]));
    expect(state.gallery).toHaveLength(1);
    const [item] = state.gallery;
    const [submitted] = await submittedGraphs();
    const sampler = Object.values(submitted.prompt).find((n) => n.class_type === "KSampler")!;
    expect(submitted.client_id).toBe(CLIENT);
    expect(item).toMatchObject({
      type: "image",
      filename: "a_lighthouse_00001_.png",
      comfyType: "output",
      prompt: "a lighthouse at dusk",
      model: MODEL,
      modelType: "sdxl",
      builderUsed: "dynamic",
      intent: "image",
      seed: sampler.inputs.seed,
    });
    expect(item.seed).toBeGreaterThanOrEqual(0);
    expect(item.seed).toBeLessThanOrEqual(2147483646);
    expect(state.lastGenTime).toBe("12.3s");
    expect(state.promptHistory[0]).toBe("a lighthouse at dusk");
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it("falls back to polling when the WebSocket is refused", async () => {
    await comfy.control("/__ws/refuse", { refuse: true });
    await comfy.control("/__state", { on_prompt: { history: SUCCESS_HISTORY, events: [] } });
    const log = vi.spyOn(console, "log");
    await runToEnd();
    expect(log.mock.calls.some(([line]) => line === "WebSocket unavailable, using polling fallback")).toBe(true);
    expect(useCreateStore.getState().gallery.map((g) => g.filename)).toEqual(["a_lighthouse_00001_.png"]);
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it.each<[string, Record<string, unknown>, string]>([
    [
      "an execution_error of a FramePack node carries the node and the FramePack advice",
      {
        events: [
          {
            type: "execution_error",
            data: { prompt_id: "PROMPT_ID", node_type: "FramePackSampler", exception_message: " 'HyVideoModel' object has no attribute 'diffusion_model' " },
          },
        ],
      },
      "Generation failed: 'HyVideoModel' object has no attribute 'diffusion_model' (FramePackSampler)\n\nThis is a bug in the installed ComfyUI-FramePackWrapper custom node",
    ],
    [
      "a history without output files",
      { history: { outputs: {}, status: { status_str: "success", completed: true, messages: [] } }, events: [{ type: "execution_complete", data: { prompt_id: "PROMPT_ID" } }] },
      "Generation failed: Generation completed but no output was produced.",
    ],
  ])("%s", async (_, onPrompt, error) => {
    await comfy.control("/__state", { on_prompt: onPrompt });
    await runToEnd();
    expect(useCreateStore.getState().error!.startsWith(error)).toBe(true);
    expect(useCreateStore.getState().gallery).toEqual([]);
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it("a rejected workflow names the node and its errors", async () => {
    const body = JSON.stringify({
      error: { message: "Prompt outputs failed validation" },
      node_errors: { "1": { class_type: "CheckpointLoaderSimple", errors: [{ message: "Value not in list", details: "ckpt_name: 'x' not in ['y']" }] } },
    });
    await comfy.control("/__state", { prompt_status: 400, prompt_body: body });
    await runToEnd();
    expect(useCreateStore.getState().error).toBe(
      "Generation failed: Failed to submit: ComfyUI rejected workflow: Prompt outputs failed validation | Node 1 (CheckpointLoaderSimple): Value not in list (ckpt_name: 'x')",
    );
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it("a cancel while submitting leaves no prompt in ComfyUI's queue and says nothing", async () => {
    await comfy.control("/__state", { on_prompt: { queue: "pending", events: [] } });
    let cancelled = false;
    const stop = useCreateStore.subscribe((s) => {
      if (s.progressText !== "Submitting to ComfyUI..." || cancelled) return;
      cancelled = true;
      cancel();
    });
    await runToEnd();
    stop();
    const queue = (await (await comfy.realFetch(comfy.standin.url + "/queue")).json()) as { queue_pending: unknown[] };
    expect((await submittedGraphs()).length).toBe(1);
    expect(queue.queue_pending).toEqual([]);
    expect(useCreateStore.getState().error).toBeNull();
    expect(useCreateStore.getState().currentPromptId).toBeNull();
    expect(handoff).toEqual(["evict", "restore"]);
  });

  it("a declined fix-up does not start the render", async () => {
    const missing = { downloadFilename: "ae.safetensors", downloadUrl: "https://example.invalid/ae.safetensors", subfolder: "vae", sizeGB: 0.3 };
    setRenderDepsForTests({
      clientId: CLIENT,
      ws: new ComfyWebSocketClient({ clientId: CLIENT }),
      evictChatBackendsForRender: (onStatus) => (handoff.push("evict"), evictChatBackendsForRender(onStatus)),
      restoreChatBackendsAfterRender: (record, delay) => (handoff.push("restore"), restoreChatBackendsAfterRender(record, delay)),
      buildDynamicWorkflow: () =>
        Promise.reject(new WorkflowUnavailableError('No FLUX VAE found. Download "ae.safetensors" from the Model Manager.', { strategy: "unet", missing: [missing] as never })),
    });
    const answered = waitFor(() => useCreateStore.getState().fixupPrompt, "the fix-up question", 10_000).then((prompt) => {
      expect(prompt.title).toBe("One more file is needed");
      prompt.resolve(false);
    });
    await runToEnd();
    await answered;
    expect(useCreateStore.getState().error).toBe('Not started. No FLUX VAE found. Download "ae.safetensors" from the Model Manager.');
    expect(await submittedGraphs()).toEqual([]);
    expect(handoff).toEqual(["evict", "restore"]);
  });
});
