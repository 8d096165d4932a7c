// @vitest-environment node
// An agent render through the real ComfyUI client against the stand-in
// ComfyUI on loopback: the prompt goes out with the page's "kh-" client id,
// progress comes over the WebSocket, the history gives the answer, and a
// cancel takes the prompt out of ComfyUI's queue. Model listing, the
// workflow builder and the hand-off are scripted; they have tests of their own.
import { WebSocket as NodeWebSocket } from "undici";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ComfyWebSocketClient } from "../../comfy";
import type { InventoryRow } from "../../comfy/models";
import { useComfyStandin } from "../../testing/comfy_standin";
import { emptyEvicted } from "../evicted";
import { agentRenderDeps } from "./deps";
import { requestGenerationCancel, resetAgentRenderForTests, vramHandoffGenerate } from "./runner";

const comfy = useComfyStandin();
const original = { ...agentRenderDeps };
const clientId = "kh-agent-" + Math.random().toString(36).slice(2);
let socket: ComfyWebSocketClient;
let restored: boolean[];

beforeEach(() => {
  resetAgentRenderForTests();
  restored = [];
  socket = new ComfyWebSocketClient({ clientId, url: () => comfy.wsUrl, webSocket: NodeWebSocket as unknown as typeof WebSocket });
  Object.assign(agentRenderDeps, {
    comfyuiStatus: async () => true,
    getImageModels: async () => [{ name: "sdxl_base.safetensors", type: "sdxl", source: "checkpoints" } as unknown as InventoryRow],
    getModelCapabilities: async () => null,
    buildDynamicWorkflow: async () => ({ "9": { class_type: "SaveImage", inputs: { filename_prefix: "velto_ai" } } }),
    runWithFixups: async (build: () => Promise<unknown>) => build(),
    fixupDependencies: () => ({}),
    handOffBeforeRender: async () => emptyEvicted(),
    restoreAfterRender: async (_kind: unknown, _evicted: unknown, options?: { cancelled?: boolean }) => {
      restored.push(options?.cancelled === true);
    },
    emitHandoff: () => {},
    cpuRenderFacts: async () => null,
    agentToolContext: () => null,
    qwenTextEncoder: () => "auto",
    budgetMinutes: () => 5,
    clientId: () => clientId,
    socket: () => socket,
  });
});

afterEach(() => {
  socket.disconnect();
  Object.assign(agentRenderDeps, original);
});

async function until(check: () => Promise<boolean>, what: string, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const prompts = async () => (await comfy.requestLog()).filter((entry) => entry.path === "/prompt").map((entry) => JSON.parse(entry.body));

describe("an agent render on the stand-in ComfyUI", () => {
  it("submits with the page's client id and answers the file from the history", async () => {
    await comfy.control("/__state", {
      on_prompt: {
        history: {
          status: { status_str: "success", completed: true, messages: [] },
          outputs: { "9": { images: [{ filename: "velto_ai_00001_.png", subfolder: "", type: "output" }] } },
        },
      },
    });
    const answer = await vramHandoffGenerate("image", { prompt: "a harbour at dawn" }, "c1");
    expect(answer).toBe('Image generated: velto_ai_00001_.png (prompt: "a harbour at dawn")\n/comfyui/view?filename=velto_ai_00001_.png&subfolder=&type=output');
    const sent = (await prompts()).at(-1);
    expect(sent.client_id).toBe(clientId);
    expect(restored).toEqual([false]);
  });

  it("answers ComfyUI's failure with its advice", async () => {
    await comfy.control("/__state", {
      on_prompt: {
        history: {
          status: {
            status_str: "error",
            messages: [["execution_error", { node_type: "FramePackSampler", exception_message: "'HyVideoModel' object has no attribute 'diffusion_model'" }]],
          },
          outputs: {},
        },
      },
    });
    const answer = await vramHandoffGenerate("image", { prompt: "waves" }, "c1");
    expect(answer).toMatch(/^Image generation failed: 'HyVideoModel' object has no attribute 'diffusion_model'\n\nThis is a bug in the installed ComfyUI-FramePackWrapper custom node/);
  });

  it("takes a cancelled render's prompt out of ComfyUI's queue and still restores", async () => {
    await comfy.control("/__state", { on_prompt: { queue: "pending", events: [] } });
    const before = (await prompts()).length;
    const answer = vramHandoffGenerate("image", { prompt: "x" }, "c9");
    await until(async () => (await prompts()).length === before + 1, "the prompt reaching ComfyUI");
    requestGenerationCancel("c9");
    expect(await answer).toBe("Image generation cancelled.");
    await until(async () => (await comfy.requestLog()).some((entry) => entry.path === "/queue" && entry.body.includes('"delete"')), "the prompt taken out of the queue");
    const queue = (await (await comfy.realFetch(comfy.standin.url + "/queue")).json()) as { queue_pending: unknown[] };
    expect(queue.queue_pending).toEqual([]);
    expect(restored).toEqual([true]);
  });
});
