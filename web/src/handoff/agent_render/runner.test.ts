// The agent renderer against a scripted ComfyUI client and a fake clock:
// model choice, limits, the hand-off around the render, the watch's stops,
// and cancelling queued and running renders.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isI2VModel, isT2VCapable, type InventoryRow, type ModelCapabilities } from "../../comfy/models";
import type { RenderRequest } from "../../create/workflows/request";
import { OUT_OF_MEMORY_HINT } from "../error_hints";
import { emptyEvicted } from "../evicted";
import { budgetStopText, earlyStopText, stillLoadingStopText } from "../stop_texts";
import { resetSendHandOffsForTests, sendHandOffs } from "../../chat/send/hand_offs";
import { agentRenderDeps, type AgentRenderDeps } from "./deps";
import { installAgentRender } from "./register";
import { mediaExecutor } from "../../agent/media_tools";
import { createRunContext } from "../../agent/run_context";
import { COMFY_NOT_STARTED_TEXT, NO_PROMPT_TEXT, requestGenerationCancel, resetAgentRenderForTests, vramHandoffGenerate } from "./runner";

const original = { ...agentRenderDeps };

class FakeSocket {
  connected = true;
  private listeners = new Set<(message: { type: string; data: unknown }) => void>();
  connect = async () => {};
  on(listener: (message: { type: string; data: unknown }) => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  emit(type: string, data: unknown) {
    for (const listener of this.listeners) listener({ type, data });
  }
  get listening() {
    return this.listeners.size;
  }
}

const row = (name: string, type = "sdxl"): InventoryRow => ({ name, type, source: "checkpoints" }) as unknown as InventoryRow;

function noCaps(): ModelCapabilities {
  return { modelType: "sdxl", usesKSampler: false, discoveryErrors: [], availableSamplers: [], availableSchedulers: [] };
}

const done = (filename = "velto_ai_00001_.png") => ({
  status: { status_str: "success", completed: true, messages: [] },
  outputs: { "9": { images: [{ filename, subfolder: "", type: "output" }] } },
});

interface World {
  socket: FakeSocket;
  calls: string[];
  phases: string[];
  built: RenderRequest[];
  /** Called for every history read with the seconds since submission; answers the history. */
  history: (seconds: number) => Record<string, unknown> | null;
  submittedAt: number;
}

let world: World;

function install(overrides: Partial<AgentRenderDeps> = {}): void {
  const w: World = { socket: new FakeSocket(), calls: [], phases: [], built: [], history: () => null, submittedAt: 0 };
  world = w;
  const scripted: Partial<AgentRenderDeps> = {
    comfyuiStatus: async () => true,
    startComfyui: async () => {
      w.calls.push("start_comfyui");
    },
    getImageModels: async () => [row("sdxl_base.safetensors"), row("flux1-schnell-fp8.safetensors", "flux")],
    getVideoModels: async () => [row("wan2.2_ti2v_5B_fp16.safetensors", "wan22"), row("svd_xt_1_1.safetensors", "svd")],
    detectVideoBackend: async () => "wan",
    isI2VModel,
    isT2VCapable,
    getModelCapabilities: async () => noCaps(),
    buildDynamicWorkflow: async (request: RenderRequest) => {
      w.built.push(request);
      return { "1": { class_type: "SaveImage", inputs: {} } };
    },
    buildTxt2VidWorkflow: async (request) => {
      w.built.push(request as RenderRequest);
      return { "1": { class_type: "SaveAnimatedWEBP", inputs: {} } };
    },
    runWithFixups: (async (build: () => Promise<unknown>) => build()) as AgentRenderDeps["runWithFixups"],
    fixupDependencies: (() => ({})) as unknown as AgentRenderDeps["fixupDependencies"],
    readInputImage: async (input: string) => {
      w.calls.push(`read ${input}`);
      return { name: `up_${input}`, width: 1920, height: 1080 };
    },
    submitWorkflow: async () => {
      w.calls.push("submit");
      w.submittedAt = Date.now();
      return "p1";
    },
    getHistory: async () => w.history(Math.round((Date.now() - w.submittedAt) / 1000)),
    abandonPrompt: async (id: string) => {
      w.calls.push(`abandon ${id}`);
    },
    isPromptQueued: async () => false,
    checkComfyConnection: async () => true,
    sweepOrphanedKhJobs: async (clientId: string) => {
      w.calls.push(`sweep ${clientId}`);
      return 0;
    },
    clientId: () => "kh-test",
    socket: () => w.socket,
    handOffBeforeRender: async (kind, model) => {
      w.calls.push(`evict ${kind} ${model}`);
      return emptyEvicted();
    },
    restoreAfterRender: async (_kind, _evicted, options) => {
      w.calls.push(`restore cancelled=${options?.cancelled === true}`);
    },
    emitHandoff: (phase) => {
      w.phases.push(phase);
    },
    cpuRenderFacts: async () => null,
    agentToolContext: () => null,
    qwenTextEncoder: () => "auto",
    budgetMinutes: () => undefined,
    ...overrides,
  };
  Object.assign(agentRenderDeps, scripted);
}

/** Advances the clock a second at a time until the answer settles. */
async function settle(answer: Promise<string>, limitMs = 60 * 60_000): Promise<string> {
  let result: string | undefined;
  void answer.then((text) => (result = text));
  for (let waited = 0; result === undefined && waited < limitMs; waited += 1000) await vi.advanceTimersByTimeAsync(1000);
  if (result === undefined) throw new Error("the render never answered");
  return result;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetAgentRenderForTests();
  install();
});

afterEach(() => {
  Object.assign(agentRenderDeps, original);
  vi.useRealTimers();
});

describe("a render from request to answer", () => {
  it("hands off, renders, answers the file and its address, and restores", async () => {
    world.history = (s) => (s >= 3 ? done() : null);
    const answer = await settle(vramHandoffGenerate("image", { prompt: "  a red fox  " }, "c1"));
    expect(answer).toMatch(/^Image generated: velto_ai_00001_\.png \(prompt: "a red fox"\)\n.*\/view\?filename=velto_ai_00001_\.png&subfolder=&type=output$/);
    expect(world.calls).toEqual(["evict image sdxl_base.safetensors", "sweep kh-test", "submit", "restore cancelled=false"]);
    expect(world.phases).toEqual(["deciding", "loading_image_model", "generating"]);
    expect(world.socket.listening).toBe(0);
  });

  it("hands off for the chat model of the turn that asked, also when the render waited in the queue", async () => {
    const asked: unknown[] = [];
    let current = { providerId: "ollama", name: "llama3:8b", remote: false };
    install({
      agentToolContext: () => current,
      handOffBeforeRender: async (_kind, _model, chatModel) => {
        asked.push(chatModel);
        return emptyEvicted();
      },
    });
    world.history = (s) => (s >= 2 ? done() : null);
    const first = vramHandoffGenerate("image", { prompt: "x" }, "a");
    const second = vramHandoffGenerate("image", { prompt: "y" }, "b");
    current = { providerId: "openai", name: "qwen3", remote: false };
    await settle(first);
    await settle(second);
    expect(asked).toEqual([
      { providerId: "ollama", name: "llama3:8b", remote: false },
      { providerId: "ollama", name: "llama3:8b", remote: false },
    ]);
  });

  it.each([
    ["an image without a prompt", "image", {}, NO_PROMPT_TEXT],
    ["an unknown model", "image", { prompt: "x", model: "pony diffusion" }, 'Error: No installed image model matches "pony diffusion". Installed: sdxl_base.safetensors, flux1-schnell-fp8.safetensors. Try one of those names (a partial name like "FLUX" or "SDXL" works).'],
    ["an image-to-video model that is not installed", "video", { prompt: "x", image: "a.png", model: "hunyuan" }, 'Error: No installed image-to-video model matches "hunyuan". Installed I2V: wan2.2_ti2v_5B_fp16.safetensors, svd_xt_1_1.safetensors. A partial name like "SVD" or "FramePack" works.'],
  ])("%s is answered before any hand-off", async (_, kind, args, text) => {
    const answer = await settle(vramHandoffGenerate(kind as "image" | "video", args, null));
    expect(answer).toBe(text);
    expect(world.calls.filter((call) => call.startsWith("evict") || call === "submit")).toEqual([]);
  });

  it("answers the model query failure and publishes the error", async () => {
    install({ getImageModels: () => Promise.reject(new Error("HTTP 500")) });
    expect(await settle(vramHandoffGenerate("image", { prompt: "x" }))).toBe(
      "Error: Could not query ComfyUI models: HTTP 500. Is ComfyUI installed and reachable?",
    );
    expect(world.phases).toEqual(["deciding", "error"]);
  });

  it("starts ComfyUI and gives up after 90 s", async () => {
    let polls = 0;
    install({
      comfyuiStatus: async () => {
        polls += 1;
        return false;
      },
    });
    const started = Date.now();
    const answer = await settle(vramHandoffGenerate("image", { prompt: "x" }));
    expect(answer).toBe(COMFY_NOT_STARTED_TEXT);
    expect(world.calls).toEqual(["start_comfyui"]);
    expect(Date.now() - started).toBeGreaterThanOrEqual(90_000);
    expect(polls).toBe(61);
    expect(world.phases.at(-1)).toBe("error");
  });

  it("holds sizes and batch, and reads bad values as not given", async () => {
    world.history = () => done();
    await settle(vramHandoffGenerate("image", { prompt: "x", width: 3000, height: 5000, batchSize: 20, seed: 12.7, denoise: 3, image: "src.png" }));
    await settle(vramHandoffGenerate("image", { prompt: "x", width: "wide", height: -5, steps: "ten", seed: "lucky", batchSize: 0 }));
    await settle(vramHandoffGenerate("image", { prompt: "a full-body photo of a climber", model: "sdxl" }));
    const [held, defaults, tall] = world.built;
    expect(held).toMatchObject({ width: 3000, height: 4096, batchSize: 8, seed: 12, inputImage: "up_src.png", denoise: 1 });
    expect(defaults).toMatchObject({ width: 1024, height: 1024, batchSize: 1, seed: -1, steps: 25 });
    expect(defaults.inputImage).toBeUndefined();
    expect(tall).toMatchObject({ width: 832, height: 1216 });
  });

  it.each([
    [
      "HiDream's edition sampling over the family defaults",
      { model: "hidream_i1_full_fp8" },
      {},
      { model: "hidream_i1_full_fp8.safetensors", steps: 50, cfgScale: 5, sampler: "uni_pc", scheduler: "simple" },
    ],
    [
      "a LoRA text, one strength, a VAE and clip skip",
      { lora: "a.safetensors; b", loraStrength: 0.7, vae: "sdxl_vae.safetensors", clipSkip: 2, negativePrompt: 4 },
      {},
      { lora: "a.safetensors; b", loraStrength: 0.7, vae: "sdxl_vae.safetensors", clipSkip: 2, negativePrompt: "" },
    ],
    ["LoRA lists without empty names or strengths that are not numbers", { lora: ["a", "", 3, "b"], loraStrength: [0.5, "x", 1] }, {}, { lora: ["a", "b"], loraStrength: [0.5, 1] }],
    ["the Qwen text encoder chosen in Create", {}, { qwenTextEncoder: () => "unfiltered" }, { qwenTextEncoder: "unfiltered" }],
  ])("passes %s to the builder", async (_, args, overrides, expected) => {
    install({
      getImageModels: async () => [row("sdxl_base.safetensors"), row("hidream_i1_full_fp8.safetensors", "hidream")],
      ...(overrides as Partial<AgentRenderDeps>),
    });
    world.history = () => done();
    await settle(vramHandoffGenerate("image", { prompt: "x", ...args }));
    expect(world.built[0]).toMatchObject(expected);
  });

  it("leaves out the extras that were not asked for", async () => {
    world.history = () => done();
    await settle(vramHandoffGenerate("image", { prompt: "x", vae: " ", lora: [] }));
    for (const key of ["lora", "loraStrength", "vae", "clipSkip", "qwenTextEncoder", "inputImage", "denoise"]) expect(world.built[0]).not.toHaveProperty(key);
  });

  it("shows the fix-up runner's status as the loading detail", async () => {
    const details: (string | undefined)[] = [];
    install({
      fixupDependencies: ((status: (text: string) => void) => {
        status("Waiting for your answer in the dialog…");
        return {};
      }) as unknown as AgentRenderDeps["fixupDependencies"],
      emitHandoff: (phase, _kind, detail) => {
        if (phase === "loading_image_model") details.push(detail);
      },
    });
    world.history = () => done();
    await settle(vramHandoffGenerate("image", { prompt: "x" }));
    expect(details).toEqual(["sdxl_base.safetensors", "Waiting for your answer in the dialog…"]);
  });

  it("refuses values outside the model's ranges", async () => {
    install({ getModelCapabilities: async () => ({ ...noCaps(), stepsRange: { min: 1, max: 100 } }) });
    expect(await settle(vramHandoffGenerate("image", { prompt: "x", steps: 0 }))).toBe("Cannot generate: steps 0 is below this model's minimum 1. Increase it.");
    expect(world.calls).toContain("restore cancelled=false");
  });

  it("answers a thrown failure and a declined fix-up in their own words", async () => {
    install({ buildDynamicWorkflow: () => Promise.reject(new Error("VAE not found")) });
    expect(await settle(vramHandoffGenerate("image", { prompt: "x" }))).toBe("Image generation failed: VAE not found");
    const declined = Object.assign(new Error('This model needs "ae.safetensors".'), { declined: true });
    install({ buildDynamicWorkflow: () => Promise.reject(declined) });
    expect(await settle(vramHandoffGenerate("video", { prompt: "x" }))).toBe('Video generation was not started. This model needs "ae.safetensors".');
    expect(world.calls).toContain("restore cancelled=false");
  });
});

describe("video roads", () => {
  it("a dynamic family: the default prompt, the clip cut to the frame limit, a snapped size", async () => {
    world.history = () => done("velto_ai_vid_00001_.mp4");
    const answer = await settle(vramHandoffGenerate("video", { duration: 10, fps: 24, width: 1000, height: 3000 }));
    expect(answer).toMatch(/^Video generated: velto_ai_vid_00001_\.mp4 \(prompt: "gentle, subtle natural motion"\)/);
    expect(world.built[0]).toMatchObject({ model: "wan2.2_ti2v_5B_fp16.safetensors", frames: 169, fps: 17, width: 1008, height: 2048, batchSize: 1 });
  });

  it("image to video on SVD: the image's size rule, the motion bucket held", async () => {
    world.history = () => done("velto_ai_vid_00001_.webp");
    await settle(vramHandoffGenerate("video", { prompt: "waves", input_image: "beach.png", model: "svd", motion_bucket_id: 900 }));
    expect(world.built[0]).toMatchObject({ model: "svd_xt_1_1.safetensors", inputImage: "up_beach.png", width: 1024, height: 576, frames: 25, fps: 8, motionBucketId: 255, steps: 20, cfgScale: 3 });
  });

  it("an unreadable start image falls back to the last image made", async () => {
    world.history = () => done("velto_ai_00007_.png");
    await settle(vramHandoffGenerate("image", { prompt: "a lighthouse" }));
    install({
      readInputImage: async (input: string) => {
        if (input === "gone.png") throw new Error('could not read input image "gone.png" (HTTP 404)');
        return { name: `up_${input}`, width: 1024, height: 1024 };
      },
    });
    world.history = () => done("velto_ai_vid_00001_.mp4");
    await settle(vramHandoffGenerate("video", { prompt: "pan", image: "gone.png", model: "wan2.2" }));
    expect(world.built[0]).toMatchObject({ inputImage: "up_velto_ai_00007_.png", width: 768, height: 768 });
  });

  it("text to video goes through the video backend's builder", async () => {
    install({ getVideoModels: async () => [row("wan2.1_t2v_1.3B_fp16.safetensors", "wan")] });
    world.history = () => done("velto_ai_vid_00002_.webp");
    await settle(vramHandoffGenerate("video", { prompt: "rain", seconds: "ten" }));
    expect(world.built[0]).toMatchObject({ model: "wan2.1_t2v_1.3B_fp16.safetensors", frames: 81, fps: 16, width: 832, height: 480 });
  });
});

describe("watching a render", () => {
  const progress = (value: number, max: number, promptId = "p1") => world.socket.emit("progress", { prompt_id: promptId, value, max });

  it("stops early when the pace projects 13 minutes on a 10-minute budget", async () => {
    install({ budgetMinutes: () => 10 });
    world.history = (s) => {
      progress(s, 780);
      return null;
    };
    const answer = await settle(vramHandoffGenerate("image", { prompt: "x" }));
    expect(answer).toBe(earlyStopText("image", 780_000, 600_000, null));
    expect(world.calls).toContain("abandon p1");
  });

  it("gives one minute of grace to a render 40 s from done at the budget, then completes", async () => {
    world.socket.connected = false;
    world.history = (s) => {
      progress(s, 340);
      return s >= 335 ? done() : null;
    };
    const answer = await settle(vramHandoffGenerate("image", { prompt: "x" }));
    expect(answer).toMatch(/^Image generated: /);
    expect(world.calls).not.toContain("abandon p1");
  });

  it("stops at the budget without grace when the end is not in sight", async () => {
    world.socket.connected = false;
    world.history = (s) => {
      progress(s, 370);
      return null;
    };
    const answer = await settle(vramHandoffGenerate("image", { prompt: "x" }));
    expect(answer).toBe(budgetStopText("image", 300_000, 301_000, null));
    expect(world.calls).toContain("abandon p1");
  });

  it.each([
    ["not in ComfyUI's queue", false, 300_000],
    ["alive in ComfyUI's queue", true, 600_000],
  ])("stops a model that never starts sampling while %s", async (_, alive, waited) => {
    install({ isPromptQueued: async () => alive });
    const started = Date.now();
    const answer = await settle(vramHandoffGenerate("image", { prompt: "x" }));
    expect(answer).toBe(stillLoadingStopText("image", waited, null));
    expect(Date.now() - started).toBeGreaterThan(waited);
    expect(Date.now() - started).toBeLessThan(waited + 5_000);
  });

  it("ends after two failed health checks in a row", async () => {
    install({ checkComfyConnection: async () => false });
    expect(await settle(vramHandoffGenerate("video", { prompt: "x" }))).toBe(
      "Video generation failed: ComfyUI stopped responding after 16s, so the render cannot finish. Start ComfyUI from the Create tab and try again.",
    );
  });

  it("answers ComfyUI's failure with the advice after a blank line", async () => {
    world.history = () => ({
      status: {
        status_str: "error",
        messages: [
          ["execution_start", { prompt_id: "p1" }],
          ["execution_error", { node_type: "KSampler", exception_type: "torch.OutOfMemoryError", exception_message: "CUDA out of memory. Tried to allocate 2.00 GiB" }],
        ],
      },
      outputs: {},
    });
    expect(await settle(vramHandoffGenerate("image", { prompt: "x" }))).toBe(
      `Image generation failed: CUDA out of memory. Tried to allocate 2.00 GiB\n\n${OUT_OF_MEMORY_HINT}`,
    );
  });

  it.each([
    ["no messages", { status: { status_str: "error", messages: [] } }, "Image generation failed: Unknown ComfyUI error"],
    ["completed without files", { status: { status_str: "success", completed: true }, outputs: { "9": { images: [] } } }, "Image generation completed but no output produced."],
  ])("%s", async (_, history, text) => {
    world.history = () => history;
    expect(await settle(vramHandoffGenerate("image", { prompt: "x" }))).toBe(text);
  });
});

describe("cancelling", () => {
  it("ends a queued render of the cancelled conversation without touching ComfyUI", async () => {
    let finish = false;
    world.history = () => (finish ? done() : null);
    const first = vramHandoffGenerate("image", { prompt: "first" }, "a");
    const second = vramHandoffGenerate("image", { prompt: "second" }, "b");
    await vi.advanceTimersByTimeAsync(3_000);
    requestGenerationCancel("b");
    const callsBefore = world.calls.length;
    finish = true;
    expect(await settle(first)).toMatch(/^Image generated: /);
    expect(await settle(second)).toBe("Image generation cancelled.");
    expect(world.calls.slice(callsBefore)).toEqual(["restore cancelled=false"]);
  });

  it("wakes the running render, abandons its prompt and still restores", async () => {
    const answer = vramHandoffGenerate("video", { prompt: "x" }, "c1");
    await vi.advanceTimersByTimeAsync(5_000);
    requestGenerationCancel("c1");
    expect(await settle(answer)).toBe("Video generation cancelled.");
    expect(world.calls).toContain("abandon p1");
    expect(world.calls.at(-1)).toBe("restore cancelled=true");
  });

  it("submits nothing when a build that was cancelled finishes after the answer", async () => {
    let finishBuild: () => void = () => {};
    install({
      buildDynamicWorkflow: () => new Promise((resolve) => (finishBuild = () => resolve({ "1": { class_type: "SaveImage", inputs: {} } }))),
    });
    const answer = vramHandoffGenerate("image", { prompt: "x" }, "c1");
    await vi.advanceTimersByTimeAsync(1_000);
    requestGenerationCancel("c1");
    expect(await settle(answer)).toBe("Image generation cancelled.");
    finishBuild();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(world.calls).not.toContain("submit");
  });

  it("abandons a prompt that ComfyUI accepted while the cancel came in", async () => {
    let accept: (id: string) => void = () => {};
    install({
      submitWorkflow: () => new Promise<string>((resolve) => (accept = resolve)),
    });
    const answer = vramHandoffGenerate("image", { prompt: "x" }, "c1");
    await vi.advanceTimersByTimeAsync(1_000);
    requestGenerationCancel("c1");
    accept("p9");
    expect(await settle(answer)).toBe("Image generation cancelled.");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(world.calls).toContain("abandon p9");
  });

  it("cancels everything without an owner, the queued renders included, but not later ones", async () => {
    const running = vramHandoffGenerate("image", { prompt: "x" }, "a");
    const queued = vramHandoffGenerate("image", { prompt: "y" }, "b");
    await vi.advanceTimersByTimeAsync(2_000);
    requestGenerationCancel();
    world.history = () => done();
    const later = vramHandoffGenerate("image", { prompt: "z" }, "c");
    expect(await settle(running)).toBe("Image generation cancelled.");
    expect(await settle(queued)).toBe("Image generation cancelled.");
    expect(await settle(later)).toMatch(/^Image generated: /);
  });

  it("answers cancelled when the cancel comes during the restore", async () => {
    install({
      restoreAfterRender: async () => {
        requestGenerationCancel("c1");
      },
    });
    world.history = () => done();
    expect(await settle(vramHandoffGenerate("image", { prompt: "x" }, "c1"))).toBe("Image generation cancelled.");
  });

  it("reaches a conversation's renders through the chat's stop", async () => {
    resetSendHandOffsForTests();
    installAgentRender();
    const answer = vramHandoffGenerate("image", { prompt: "x" }, "c7");
    await vi.advanceTimersByTimeAsync(3_000);
    sendHandOffs().stopRender?.("c7");
    expect(await settle(answer)).toBe("Image generation cancelled.");
    expect(world.calls).toContain("abandon p1");
    resetSendHandOffsForTests();
  });

  it("cancels the render of a tool call the tool layer gives up on", async () => {
    const controller = new AbortController();
    const call = mediaExecutor("video")({ prompt: "x", settings: { seconds: 2 } }, createRunContext({ conversationId: "c3" }), controller.signal);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(world.built[0]).toMatchObject({ frames: 48 });
    controller.abort();
    expect(await settle(call)).toBe("Video generation cancelled.");
    expect(world.calls).toContain("abandon p1");
  });
});
