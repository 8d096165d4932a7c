// The render run's rules and clocks with ComfyUI, its WebSocket and the
// builders scripted: which model and which refusal, ComfyUI brought up, the
// stall budget, the health, history and cancel periods, the polling road,
// one collection per run, and the chat models given back every time.
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { ComfyListener, ComfyMessage } from "../../comfy";
import { resetCreateStoreForTests, useCreateStore, type CreateState } from "../create_store";
import { restartComfyForRender, type ComfyUpSteps } from "./comfy_restart";
import { setRenderDepsForTests, type RenderDeps } from "./deps";
import { resetRenderHooksForTests, setRenderHooks } from "./hooks";
import { pickModel, preRunCheck } from "./model_pick";
import { cancel, generate } from "./render_run";
import { talkingFrames } from "./requests";

const PROMPT_ID = "p-1";
const GRAPH = {
  "1": { class_type: "CheckpointLoaderSimple", inputs: {} },
  "5": { class_type: "KSampler", inputs: {} },
  "6": { class_type: "VAEDecode", inputs: {} },
  "7": { class_type: "SaveImage", inputs: {} },
};
const DONE = {
  outputs: { "7": { images: [{ filename: "out.png", subfolder: "", type: "output" }] } },
  status: { status_str: "success", completed: true, messages: [] },
};
const CPU = { startedCpu: true, mode: "auto" as const, hasAmd: false, isWindows: false };
const CPU_SENTENCE = " Image generation is running on the CPU because no supported GPU path is active, so it is many times slower than it would be on a card.";

class ScriptedSocket {
  listeners = new Set<ComfyListener>();
  refuse = false;
  async connect() {
    if (this.refuse) throw new Error("WebSocket connection error");
  }
  mark() {
    return 0;
  }
  on(listener: ComfyListener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  emit(message: ComfyMessage) {
    for (const listener of this.listeners) listener(message, 1);
  }
}

let ws: ScriptedSocket;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyMock = Mock<(...args: any[]) => any>;
let deps: Record<string, AnyMock>;
let restores: number;

function script(more: Partial<RenderDeps> = {}) {
  ws = new ScriptedSocket();
  restores = 0;
  deps = {
    clientId: "kh-test",
    ws,
    checkComfyConnection: vi.fn(async () => true),
    comfyuiStatus: vi.fn(async () => ({ running: true })),
    startComfyui: vi.fn(async () => null),
    submitWorkflow: vi.fn(async () => PROMPT_ID),
    getHistory: vi.fn(async () => null),
    isPromptQueued: vi.fn(async () => false),
    abandonPrompt: vi.fn(async () => {}),
    listedLoras: vi.fn(async () => null),
    evictChatBackendsForRender: vi.fn(async () => ({ ollamaModel: null, lms: null, bundled: null })),
    restoreChatBackendsAfterRender: vi.fn(async () => {
      restores += 1;
    }),
    cpuRenderFacts: vi.fn(async () => CPU),
    lastCpuRenderFacts: vi.fn(() => CPU),
    comfyErrorAdvice: vi.fn(async () => ""),
    buildDynamicWorkflow: vi.fn(async () => GRAPH),
    checkVideoOutputCapability: vi.fn(async () => ({ mp4Capable: true, webpOnly: false, missingNodes: [] })),
    workflowForModel: vi.fn(() => null),
    ...more,
  } as never;
  setRenderDepsForTests(deps as unknown as Partial<RenderDeps>);
}

function state(patch: Partial<CreateState> = {}) {
  useCreateStore.setState({
    backend: "local",
    mode: "image",
    imageSubMode: "text2img",
    imageModel: "sdxl_base.safetensors",
    imageModelType: "sdxl",
    imageModelList: [{ name: "sdxl_base.safetensors", type: "sdxl" }],
    prompt: "a lighthouse",
    steps: 20,
    seed: -1,
    selectedLoras: [],
    ...patch,
  } as never);
}

const store = () => useCreateStore.getState();

/** Starts a run and lets it reach the watch (the run's promise in a box, so awaiting this does not await the run). */
async function started(): Promise<{ run: Promise<void> }> {
  const run = generate();
  for (let i = 0; i < 50 && store().currentPromptId !== PROMPT_ID; i++) await vi.advanceTimersByTimeAsync(0);
  if (store().currentPromptId !== PROMPT_ID) throw new Error(`the run did not reach ComfyUI: ${store().error} / ${store().progressText}`);
  return { run };
}

beforeEach(() => {
  vi.useFakeTimers();
  resetCreateStoreForTests();
  resetRenderHooksForTests();
  state();
  script();
});

afterEach(async () => {
  // A test that failed half-way leaves no run behind for the next one.
  cancel();
  await vi.advanceTimersByTimeAsync(1_000);
  setRenderDepsForTests();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("bringing ComfyUI up", () => {
  function steps(probes: boolean[], status: Record<string, unknown>, start: () => Promise<unknown> = async () => null) {
    const waits: number[] = [];
    const labels: string[] = [];
    let probe = 0;
    const s: ComfyUpSteps & { starts: number } = {
      starts: 0,
      probe: async () => probes[probe++] ?? false,
      status: async () => status,
      start: async () => {
        s.starts += 1;
        return start();
      },
      wait: async (ms) => void waits.push(ms),
      onLabel: (label) => labels.push(label),
    };
    return { s, waits, labels };
  }
  const managed = { isLocal: true, found: true, complete: true };

  it.each<[string, boolean[], Record<string, unknown>, string, number]>([
    ["an answering probe", [true], {}, "running", 0],
    ["a ComfyUI that is starting and answers", [false, false, false, true], { starting: true }, "running", 0],
    ["a ComfyUI that is starting and never answers", [], { starting: true }, "failed", 0],
    ["a remote ComfyUI", [], { isLocal: false, found: true, complete: true }, "unmanaged", 0],
    ["an incomplete install", [], { isLocal: true, found: true, complete: false }, "unmanaged", 0],
    ["a start that answers on the second attempt", [false, ...Array(30).fill(false), true], managed, "restarted", 2],
    ["three starts that never answer", [], managed, "failed", 3],
  ])("%s", async (_, probes, status, outcome, starts) => {
    const { s } = steps(probes, status);
    expect(await restartComfyForRender(s)).toBe(outcome);
    expect(s.starts).toBe(starts);
  });

  it("waits 0, 3 and 10 s before the three starts, with 30 rounds of 2 s after each", async () => {
    const { s, waits } = steps([], managed);
    await restartComfyForRender(s);
    const round = Array(30).fill(2_000);
    expect(waits).toEqual([...round, 3_000, ...round, 10_000, ...round]);
  });

  it("counts the seconds while it waits for a starting ComfyUI, and a thrown start fails", async () => {
    const { s, labels } = steps([false, false, false, true], { starting: true });
    await restartComfyForRender(s);
    expect(labels).toEqual(["Restarting ComfyUI... 2s", "Restarting ComfyUI... 4s", "Restarting ComfyUI... 6s"]);
    const thrown = steps([], managed, () => Promise.reject(new Error("no python")));
    expect(await restartComfyForRender(thrown.s)).toBe("failed");
  });

  it("ends the run with the unmanaged text and frees nothing", async () => {
    script({ checkComfyConnection: vi.fn(async () => false), comfyuiStatus: vi.fn(async () => ({ isLocal: false })) } as never);
    await generate();
    expect(store().error).toBe("ComfyUI is not running, and this one is not managed by Velto AI. Start it yourself, or set it up under Settings, AI Backends.");
    expect([store().isGenerating, store().progress]).toEqual([false, 0]);
    expect(deps.evictChatBackendsForRender).not.toHaveBeenCalled();
  });
});

describe("model pick and the checks before a run", () => {
  const src = { filename: "in.png", url: "blob:in", width: 1000, height: 800 };
  it.each<[string, Partial<CreateState>, string | null]>([
    ["an empty prompt", { prompt: "  " }, "Please enter a prompt."],
    ["an empty music prompt", { prompt: "", cloudOp: "music", audioModelList: [{ name: "ace_step_1.5_turbo.safetensors", type: "ace" }] }, "Describe the track first. Genre, mood, tempo…"],
    ["Edit without a source", { imageSubMode: "img2img" }, "Please add a source image first."],
    ["Remove Background without a source", { removebg: true, imageSubMode: "img2img" }, "Please add an image to remove its background."],
    ["no image model", { imageModel: "", imageModelList: [] }, "No image model selected. Add checkpoints or FLUX models to ComfyUI."],
    ["Enhance without an upscaler", { utilityOp: "upscale", imageSubMode: "img2img", source: src }, "No upscale model installed. Use Download & install above, then hit Create again."],
    [
      "Enhance past 8192 pixels",
      { utilityOp: "upscale", imageSubMode: "img2img", upscaleFactor: 4, source: { ...src, width: 3000 }, upscaleModelList: [{ name: "RealESRGAN_x4plus.safetensors" }] },
      "At 4x this image would be 12000×3200, more than 8192 pixels a side. Try 2x or a smaller image.",
    ],
    ["a talking character without a voice", { cloudOp: "lipsync", mode: "video", videoSubMode: "i2v", source: src, lipsyncModelList: [{ name: "wan2.2_s2v_14B.safetensors" }] }, "Add a voice first. Upload or record the speech audio."],
    ["motion without a driving video", { cloudOp: "motion", mode: "video", videoSubMode: "i2v", source: src, motionModelList: [{ name: "wan2.2_animate_14B.safetensors" }] }, "Add the driving video whose motion the character should copy."],
    ["Extend without a clip", { cloudOp: "extend", mode: "video", videoModel: "wan2.2_ti2v_5B.safetensors" }, "Pick the clip to extend first. Its last frame becomes the starting point."],
    [
      "Animate with a text-only model",
      { mode: "video", videoSubMode: "i2v", source: src, videoModel: "mystery_video.safetensors", videoModelList: [{ name: "mystery_video.safetensors", startImage: "required" }] },
      "mystery_video.safetensors is text-to-video only. Pick an i2v-capable model (WAN i2v / WAN 2.2 ti2v / SVD / LTX) to animate an image.",
    ],
    ["a ready image run", {}, null],
  ])("%s", (_, patch, text) => {
    state(patch);
    const pick = pickModel(store());
    expect("error" in pick ? pick.error : preRunCheck(store(), pick)).toBe(text);
  });

  it("a video run before the lists arrive asks to wait, unless the stored model serves the mode", () => {
    state({ mode: "video", videoModel: "wan2.1_i2v_14B.safetensors", videoModelList: [] });
    expect(pickModel(store())).toEqual({ error: "Video models are still loading. Give it a few seconds and hit Create again." });
    state({ mode: "video", videoModel: "wan2.1_t2v_1.3B.safetensors", videoModelList: [] });
    expect(pickModel(store())).toMatchObject({ model: "wan2.1_t2v_1.3B.safetensors" });
  });

  it("a blocked prompt sets the safety text and starts nothing", async () => {
    state({ prompt: "csam" });
    await generate();
    expect(store().error).toBe("This prompt was blocked: content sexualizing minors is never generated, on any backend.");
    expect(deps.checkComfyConnection).not.toHaveBeenCalled();
  });
});

describe("the request", () => {
  it("draws a random seed for -1 and records it on the gallery item; Edit's denoise stays under 0.95", async () => {
    state({ imageSubMode: "img2img", denoise: 1, source: { filename: "in.png", url: "blob:x", width: 512, height: 512 } });
    const { run } = await started();
    deps.getHistory.mockResolvedValue(DONE);
    ws.emit({ type: "execution_complete", data: { prompt_id: PROMPT_ID } });
    await run;
    const request = deps.buildDynamicWorkflow.mock.calls[0][0];
    expect(request).toMatchObject({ inputImage: "in.png", denoise: 0.95 });
    expect(request.seed).toBeGreaterThanOrEqual(0);
    expect(request.seed).toBeLessThanOrEqual(2147483646);
    expect(store().gallery[0]).toMatchObject({ seed: request.seed, intent: "edit", builderUsed: "dynamic" });
  });

  it.each([
    [10, 16, 121],
    [0.5, 16, 25],
    [3, 16, 49],
    [3, 0, 49],
  ])("a voice of %s s at %s fps asks for %s frames", (seconds, fps, frames) => expect(talkingFrames(seconds, fps)).toBe(frames));

  it("a talking character uploads the voice and sizes the clip from its length", async () => {
    const build: AnyMock = vi.fn(async () => GRAPH);
    script({
      buildLocalOpWorkflow: build,
      uploadMediaFile: vi.fn(async () => "voice.wav"),
      mediaDuration: vi.fn(async () => 10),
      getHistory: vi.fn(async () => DONE),
    } as never);
    state({
      cloudOp: "lipsync",
      mode: "video",
      videoSubMode: "i2v",
      fps: 16,
      prompt: "",
      source: { filename: "face.png", url: "blob:f", width: 512, height: 512 },
      audioInput: { name: "voice.wav", url: "blob:v", blob: new Blob(["x"]) },
      lipsyncModelList: [{ name: "wan2.2_s2v_14B.safetensors", type: "wans2v" }],
    });
    const { run } = await started();
    ws.emit({ type: "execution_complete", data: { prompt_id: PROMPT_ID } });
    await run;
    expect(build.mock.calls[0][0]).toMatchObject({ op: "lipsync", audioFile: "voice.wav", refImage: "face.png", frames: 121, fps: 16 });
    expect(store().gallery[0]).toMatchObject({ type: "video", builderUsed: "dynamic" });
  });

  it("sets aside an imported checkpoint workflow for a UNet model, with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const inject = vi.fn(async () => GRAPH);
    setRenderHooks({ injectWorkflow: inject });
    script({ workflowForModel: vi.fn(() => ({ id: "w1", name: "My SDXL", mode: "image", installedAt: 1, workflow: { "1": { class_type: "CheckpointLoaderSimple" } } })) } as never);
    state({ imageModel: "flux1-dev.safetensors", imageModelType: "flux", imageModelList: [{ name: "flux1-dev.safetensors", type: "flux" }] });
    const { run } = await started();
    cancel();
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(inject).not.toHaveBeenCalled();
    expect(deps.buildDynamicWorkflow).toHaveBeenCalled();
    expect(warn.mock.calls.some(([line]) => String(line).includes('"My SDXL" does not fit flux1-dev.safetensors'))).toBe(true);
  });
});

describe("an imported image workflow", () => {
  it("gets native HiRes like the built-in graph, and the result carries the HiRes size", async () => {
    const imported = { "9": { class_type: "SaveImage", inputs: {} } };
    const inject = vi.fn(async () => imported);
    const hires = vi.fn(async () => ({ workflow: GRAPH, width: 1536, height: 1536 }));
    setRenderHooks({ injectWorkflow: inject, addNativeHires: hires });
    script({ workflowForModel: vi.fn(() => ({ id: "w1", name: "Mine", mode: "image", installedAt: 1, workflow: { "1": { class_type: "CheckpointLoaderSimple" } } })) } as never);
    deps.getHistory.mockResolvedValue(DONE);
    state({ hiresFixEnabled: true, width: 1024, height: 1024 } as Partial<CreateState>);
    const { run } = await started();
    ws.emit({ type: "execution_complete", data: { prompt_id: PROMPT_ID } });
    await run;
    expect(hires).toHaveBeenCalledWith(imported, expect.objectContaining({ width: 1024, height: 1024 }), expect.anything());
    expect(deps.submitWorkflow.mock.calls[0][0]).toBe(GRAPH);
    expect(store().gallery[0]).toMatchObject({ builderUsed: "custom", width: 1536, height: 1536 });
  });
});

describe("watching with the WebSocket", () => {
  it("a prompt ComfyUI still queues never stalls; one it dropped fails with the stall text and the CPU sentence", async () => {
    deps.isPromptQueued.mockResolvedValue(true);
    const { run } = await started();
    await vi.advanceTimersByTimeAsync(45 * 60_000);
    expect(store().isGenerating).toBe(true);
    deps.isPromptQueued.mockResolvedValue(false);
    await vi.advanceTimersByTimeAsync(20 * 60_000 + 15_000);
    await run;
    expect(store().error).toBe("Generation failed: Generation stalled: no progress from ComfyUI for 20 minutes." + CPU_SENTENCE);
    expect(deps.abandonPrompt).toHaveBeenCalledWith(PROMPT_ID);
    expect(restores).toBe(1);
  });

  it("a ComfyUI that stops answering fails within one 10 s tick", async () => {
    const { run } = await started();
    deps.checkComfyConnection.mockResolvedValue(false);
    await vi.advanceTimersByTimeAsync(10_000);
    await run;
    expect(store().error).toBe("Generation failed: ComfyUI stopped responding during generation");
    expect(restores).toBe(1);
  });

  it("every sixth health tick a queued prompt counts as activity", async () => {
    const { run } = await started();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(deps.isPromptQueued).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.isPromptQueued).toHaveBeenCalledTimes(1);
    cancel();
    await vi.advanceTimersByTimeAsync(500);
    await run;
  });

  it("cancel is seen within 500 ms: the prompt is abandoned, no error, the chat models given back", async () => {
    const { run } = await started();
    store().setError("an older message");
    cancel();
    expect([store().isGenerating, store().currentPromptId, store().error]).toEqual([false, null, null]);
    expect(deps.abandonPrompt).toHaveBeenCalledWith(PROMPT_ID);
    expect(restores).toBe(0);
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(restores).toBe(1);
    expect(store().error).toBeNull();
  });

  it("completion seen on the socket and in the history at once is collected once", async () => {
    const { run } = await started();
    deps.getHistory.mockResolvedValue(DONE);
    await vi.advanceTimersByTimeAsync(9_999);
    ws.emit({ type: "execution_complete", data: { prompt_id: PROMPT_ID } });
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(store().gallery.map((g) => g.filename)).toEqual(["out.png"]);
    expect(store().error).toBeNull();
  });

  it("maps node stages, ignores unusable progress and other prompts, and a history error carries the advice", async () => {
    deps.comfyErrorAdvice.mockResolvedValue("Ran out of GPU memory.");
    const { run } = await started();
    const seen: string[] = [];
    const stop = useCreateStore.subscribe((s, before) => {
      if (s.progressText !== before.progressText) seen.push(`${s.progressPhase}:${s.progress}:${s.progressText}`);
    });
    ws.emit({ type: "execution_cached", data: { prompt_id: PROMPT_ID, nodes: ["1"] } });
    ws.emit({ type: "executing", data: { prompt_id: PROMPT_ID, node: "5" } });
    ws.emit({ type: "progress", data: { prompt_id: PROMPT_ID, value: 3, max: 0 } });
    ws.emit({ type: "progress", data: { prompt_id: "other", value: 1, max: 2 } });
    ws.emit({ type: "progress", data: { prompt_id: PROMPT_ID, value: 10, max: 20 } });
    ws.emit({ type: "executing", data: { prompt_id: PROMPT_ID, node: "6" } });
    ws.emit({ type: "progress", data: { prompt_id: PROMPT_ID, value: 20, max: 20 } });
    stop();
    expect(seen).toEqual([
      "queued:12:Starting...",
      "loading-model:32:Loading model...",
      "sampling:63:Sampling step 10/20...",
      "decoding:90:Decoding image...",
    ]);
    deps.getHistory.mockResolvedValue({ outputs: {}, status: { status_str: "error", messages: [["execution_error", { exception_message: "CUDA out of memory" }]] } });
    await vi.advanceTimersByTimeAsync(10_000);
    await run;
    expect(store().error).toBe("Generation failed: CUDA out of memory\n\nRan out of GPU memory.");
  });
});

describe("watching by polling", () => {
  it("estimates the bar, checks health every 30th second and fails when ComfyUI is gone", async () => {
    ws.refuse = true;
    const { run } = await started();
    await vi.advanceTimersByTimeAsync(10_000);
    expect([store().progress, store().progressText]).toEqual([53, "Generating... 10s elapsed"]);
    const probesBefore = deps.checkComfyConnection.mock.calls.length;
    await vi.advanceTimersByTimeAsync(19_000);
    expect(deps.checkComfyConnection.mock.calls.length).toBe(probesBefore);
    expect(store().progress).toBe(95);
    deps.checkComfyConnection.mockResolvedValue(false);
    await vi.advanceTimersByTimeAsync(1_000);
    await run;
    expect(store().error).toBe("Generation failed: ComfyUI stopped responding during generation");
    expect(restores).toBe(1);
  });

  it("collects a completed history, and an error names the node and the message", async () => {
    ws.refuse = true;
    deps.getHistory.mockResolvedValue({
      outputs: {},
      status: { status_str: "error", completed: false, messages: [["execution_error", { message: "boom", node_type: "KSampler" }]] },
    });
    const { run } = await started();
    await vi.advanceTimersByTimeAsync(1_000);
    await run;
    expect(store().error).toBe("Generation failed: boom (KSampler)");
  });
});

describe("the workflow step", () => {
  const VIDEO = { mode: "video" as const, videoModel: "wan2.2_ti2v_5B.safetensors", videoModelList: [{ name: "wan2.2_ti2v_5B.safetensors", type: "wan22" }], frames: 49, fps: 24 };
  const WEBP_ONLY = { mp4Capable: false, webpOnly: true, missingNodes: ["VHS_VideoCombine (ComfyUI-VideoHelperSuite)"] };

  async function answerVhs(answer: "install" | "webp" | "cancel") {
    for (let i = 0; i < 50 && !store().vhsInstallPrompt; i++) await vi.advanceTimersByTimeAsync(0);
    expect(store().progressText).toBe("Waiting for your answer in the dialog…");
    store().vhsInstallPrompt!(answer);
  }

  it("only WebP: \"cancel\" ends quietly, \"webp\" goes on with WebP", async () => {
    script({ checkVideoOutputCapability: vi.fn(async () => WEBP_ONLY) } as never);
    state(VIDEO);
    let run = generate();
    await answerVhs("cancel");
    await run;
    expect([store().isGenerating, store().error, store().progressText]).toEqual([false, null, ""]);
    expect(deps.submitWorkflow).not.toHaveBeenCalled();
    expect(restores).toBe(1);

    run = generate();
    const labels: string[] = [];
    const stop = useCreateStore.subscribe((s) => labels.push(s.progressText));
    await answerVhs("webp");
    for (let i = 0; i < 50 && !store().currentPromptId; i++) await vi.advanceTimersByTimeAsync(0);
    stop();
    expect(labels).toContain("Continuing with animated .webp output (no VHS_VideoCombine)");
    expect(deps.submitWorkflow).toHaveBeenCalledTimes(1);
    cancel();
    await vi.advanceTimersByTimeAsync(500);
    await run;
  });

  // Factories: the mocks are made inside each case, after the last case's restore.
  it.each<[string, () => Partial<Record<string, AnyMock>>, string | null]>([
    ["installs, restarts and builds again", () => ({}), null],
    [
      "an install error",
      () => ({ installNodePacks: vi.fn(async () => ({ installed: [], failed: [{ key: "videohelpersuite", name: "VideoHelperSuite", error: "git clone failed" }] })) }),
      "Generation failed: Failed to install VHS_VideoCombine: git clone failed. You can install it manually in ComfyUI Manager.",
    ],
    [
      "an install error that is a sentence of its own",
      () => ({ installNodePacks: vi.fn(async () => ({ installed: [], failed: [{ key: "videohelpersuite", name: "VideoHelperSuite", error: "Not a node pack Velto AI knows." }] })) }),
      "Generation failed: Failed to install VHS_VideoCombine: Not a node pack Velto AI knows. You can install it manually in ComfyUI Manager.",
    ],
    [
      "a ComfyUI that does not come back",
      () => ({ checkComfyConnection: vi.fn(async () => true).mockResolvedValueOnce(true).mockResolvedValue(false) }),
      "Generation failed: VHS_VideoCombine installed but ComfyUI did not come back online within 30s. Please restart ComfyUI manually and re-generate.",
    ],
  ])("\"install\": %s", async (_, more, error) => {
    const capability = vi.fn(async () => WEBP_ONLY);
    script({
      checkVideoOutputCapability: capability,
      installNodePacks: vi.fn(async () => ({ installed: ["videohelpersuite"], failed: [] })),
      restartComfyUI: vi.fn(async () => {
        capability.mockResolvedValue({ mp4Capable: true, webpOnly: false, missingNodes: [] });
      }),
      clearNodeCache: vi.fn(),
      wait: vi.fn(async () => {}),
      ...more(),
    } as never);
    state(VIDEO);
    const labels: string[] = [];
    const stop = useCreateStore.subscribe((s) => labels.push(s.progressText));
    const run = generate();
    await answerVhs("install");
    for (let i = 0; i < 50 && !store().currentPromptId && store().isGenerating; i++) await vi.advanceTimersByTimeAsync(0);
    stop();
    if (error) {
      await run;
      expect(store().error).toBe(error);
      expect(deps.submitWorkflow).not.toHaveBeenCalled();
      return;
    }
    expect(deps.installNodePacks).toHaveBeenCalledWith(["videohelpersuite"], { keepGoing: true });
    expect(labels).toEqual(
      expect.arrayContaining(["Installing VHS_VideoCombine (git clone + pip)...", "Restarting ComfyUI to register the new node...", "VHS installed, generating MP4..."]),
    );
    expect(deps.buildDynamicWorkflow).toHaveBeenCalledTimes(2);
    cancel();
    await vi.advanceTimersByTimeAsync(500);
    await run;
  });

  it("drops LoRAs ComfyUI no longer lists and notes the skip on the result", async () => {
    script({ listedLoras: vi.fn(async () => ["keep.safetensors"]), getHistory: vi.fn(async () => DONE) } as never);
    state({ selectedLoras: [{ name: "keep.safetensors", strength: 0.8 }, { name: "gone.safetensors", strength: 1 }] });
    const keep = vi.spyOn(store(), "keepListedLoras");
    const { run } = await started();
    ws.emit({ type: "execution_complete", data: { prompt_id: PROMPT_ID } });
    await run;
    expect(keep).toHaveBeenCalledWith(["keep.safetensors"]);
    expect(deps.buildDynamicWorkflow.mock.calls[0][0]).toMatchObject({ lora: ["keep.safetensors"], loraStrength: [0.8] });
    expect(store().gallery[0].runNote).toBe("Skipping LoRA no longer in models/loras: gone");
  });

  it("falls back to the legacy builder when the dynamic one fails plainly, not when it lacks files", async () => {
    const legacy: AnyMock = vi.fn(async () => GRAPH);
    script({
      buildDynamicWorkflow: vi.fn(async () => {
        throw new Error("something unexpected");
      }),
      buildTxt2ImgWorkflow: legacy,
      getHistory: vi.fn(async () => DONE),
    } as never);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { run } = await started();
    ws.emit({ type: "execution_complete", data: { prompt_id: PROMPT_ID } });
    await run;
    expect(legacy).toHaveBeenCalledWith(expect.objectContaining({ model: "sdxl_base.safetensors" }), "sdxl");
    expect(store().gallery[0].builderUsed).toBe("legacy");
  });

  it("counts the seconds while the chat model finishes loading and the memory is freed", async () => {
    script({
      evictChatBackendsForRender: vi.fn(async (onStatus: (s: string) => void) => {
        onStatus("waiting-for-chat-model");
        await new Promise((resolve) => setTimeout(resolve, 2_000));
        onStatus("freeing");
        await new Promise((resolve) => setTimeout(resolve, 1_000));
        return { ollamaModel: "llama3", lms: null, bundled: null };
      }),
    } as never);
    const labels: string[] = [];
    const stop = useCreateStore.subscribe((s) => labels.push(s.progressText));
    const run = generate();
    await vi.advanceTimersByTimeAsync(3_000);
    stop();
    expect(labels).toEqual(expect.arrayContaining(["Waiting for the chat model to finish loading... 1s", "Freeing graphics memory... 0s"]));
    cancel();
    await vi.advanceTimersByTimeAsync(500);
    await run;
    expect(deps.restoreChatBackendsAfterRender).toHaveBeenCalledWith({ ollamaModel: "llama3", lms: null, bundled: null });
  });

  it("names the cutout model's first download while RMBG runs", async () => {
    const rmbg = { "1": { class_type: "LoadImage", inputs: {} }, "2": { class_type: "RMBG", inputs: { model: "RMBG-2.0" } }, "3": { class_type: "SaveImage", inputs: {} } };
    script({ buildDynamicWorkflow: vi.fn(async () => rmbg), isComfyLocal: vi.fn(() => true), checkModelSizes: vi.fn(async () => [{ exists: false, complete: false, actualBytes: 0 }]) } as never);
    state({ removebg: true, imageSubMode: "img2img", source: { filename: "in.png", url: "blob:x", width: 512, height: 512 } });
    const { run } = await started();
    ws.emit({ type: "executing", data: { prompt_id: PROMPT_ID, node: "2" } });
    expect(store().progressText).toBe("Downloading the cutout model (885 MB), first run only...");
    expect(deps.checkModelSizes).toHaveBeenCalledWith([{ subfolder: "RMBG", filename: "RMBG-2.0/model.safetensors", expectedBytes: 884878856 }]);
    cancel();
    await vi.advanceTimersByTimeAsync(500);
    await run;
  });

  it("a second press while a Mac image is still finishing says so", async () => {
    script({ isMlxImageHost: vi.fn(() => true) } as never);
    let finish = () => {};
    setRenderHooks({ runMacLane: () => new Promise<boolean>((resolve) => (finish = () => resolve(true))) });
    const first = generate();
    await vi.advanceTimersByTimeAsync(0);
    await generate();
    expect(store().error).toBe("The previous image is still finishing. Try again in a moment.");
    finish();
    await first;
    expect(deps.checkComfyConnection).not.toHaveBeenCalled();
  });

  it("a second press while a run is in flight does nothing", async () => {
    const { run } = await started();
    await generate();
    expect(deps.submitWorkflow).toHaveBeenCalledTimes(1);
    cancel();
    await vi.advanceTimersByTimeAsync(500);
    await run;
  });
});
