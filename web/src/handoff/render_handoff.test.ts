import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetOllamaContextCaches } from "../backends/ollama";
import { resetBridgeForTests } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { resetComfyCachesForTests } from "../comfy/catalogue";
import { useSettingsStore } from "../stores/settings_store";
import {
  decideUnload,
  detectBundledEngine,
  detectLmsTextModel,
  estimateLmsTextVramBytes,
  estimateModelFootprintGB,
  handOffBeforeRender,
  kvSaveWorthAWarning,
  onHandoff,
  pickResidentOllamaTarget,
  restoreAfterRender,
  type ChatModelRef,
  type HandoffDetail,
} from ".";
import { actions, installWorld, type World } from "./test_world";

const GB = 2 ** 30;
const SDXL = "sd_xl_base_1.0.safetensors";

describe("the unload decision", () => {
  it.each([
    ["8 + 8 on a 12 GB card", { textVramBytes: 8 * GB, modelFootprintGB: 8, systemVramGB: 12, mode: "auto" }, true, "auto: text 8.0GB + model 8GB = 16.0GB > 12GB VRAM"],
    ["8 + 8 on a 24 GB card", { textVramBytes: 8 * GB, modelFootprintGB: 8, systemVramGB: 24, mode: "auto" }, false, "auto: text 8.0GB + model 8GB = 16.0GB fits in 24GB VRAM"],
    ["always, nothing resident", { textVramBytes: 0, modelFootprintGB: 8, systemVramGB: 12, mode: "always" }, false, "exclusiveVramMode=always but no text model resident in VRAM"],
    ["always, a model resident", { textVramBytes: 1 * GB, modelFootprintGB: 4, systemVramGB: 48, mode: "always" }, true, "exclusiveVramMode=always (text model resident)"],
    ["never on a full card", { textVramBytes: 20 * GB, modelFootprintGB: 24, systemVramGB: 24, mode: "never" }, false, "exclusiveVramMode=never"],
    ["a family without a footprint", { textVramBytes: 8 * GB, modelFootprintGB: null, systemVramGB: 12, mode: "auto" }, false, "auto: unknown footprint or system VRAM, not unloading on a guess"],
    ["no card figure", { textVramBytes: 8 * GB, modelFootprintGB: 8, systemVramGB: null, mode: "auto" }, false, "auto: unknown footprint or system VRAM, not unloading on a guess"],
    ["nothing resident in auto", { textVramBytes: undefined, modelFootprintGB: 8, systemVramGB: 12, mode: "auto" }, false, "auto: no text model resident in VRAM (nothing to free)"],
    ["an unknown mode counts as auto", { textVramBytes: 5.25e9, modelFootprintGB: 8, systemVramGB: 12, mode: "sometimes" }, true, "auto: text 4.9GB + model 8GB = 12.9GB > 12GB VRAM"],
  ])("%s", (_name, question, unload, reason) => {
    expect(decideUnload(question)).toEqual({ unload, reason });
  });

  it.each([
    [SDXL, 8],
    ["flux1-schnell-fp8.safetensors", 16],
    ["v1-5-pruned-emaonly.safetensors", 4],
    ["svd_xt.safetensors", 12],
    ["hidream_i1_full_fp8.safetensors", null],
  ])("the footprint of %s is %s GB", (name, gb) => {
    expect(estimateModelFootprintGB(name)).toBe(gb);
  });

  it.each([
    ["qwen2.5-7b-instruct", 5_250_000_000],
    ["Meta-Llama-3.1-8B-Instruct", 6_000_000_000],
    ["phi-3.5 b-mini", 2_625_000_000],
    ["mixtral-8x7b", 5_250_000_000],
    ["model-7bit-quant", undefined],
    ["mistral-small", undefined],
  ])("LM Studio's %s counts as %s bytes", (id, bytes) => {
    expect(estimateLmsTextVramBytes(id)).toBe(bytes);
  });
});

describe("the resident Ollama target", () => {
  const resident = [
    { name: "small", sizeVram: 2 },
    { name: "big-a", sizeVram: 9 },
    { name: "big-b", sizeVram: 9 },
  ];
  const ollama = (name: string, remote = false): ChatModelRef => ({ providerId: "ollama", name, remote });
  it.each([
    ["the current chat model when it is resident", ollama("small"), "small"],
    ["the largest when the chat model is not resident", ollama("absent"), "big-a"],
    ["the largest when the chat model runs on a remote Ollama", ollama("small", true), "big-a"],
    ["the largest when the chat model is another provider's", { providerId: "openai", name: "small", remote: false }, "big-a"],
    ["the largest without a chat model", null, "big-a"],
  ])("%s", (_name, chat, expected) => {
    expect(pickResidentOllamaTarget(resident, chat)?.name).toBe(expected);
  });
  it("none when nothing is resident", () => {
    expect(pickResidentOllamaTarget([], ollama("small"))).toBeNull();
  });
});

describe("a KV-slot save answer", () => {
  it.each([
    [undefined, true],
    [null, true],
    [{ ok: true }, false],
    [{ skipped: "multimodal" }, false],
    [{ ok: false, error: "slot busy" }, true],
    [{ skipped: "disabled" }, true],
  ])("%j is worth a warning: %s", (answer, worth) => {
    expect(kvSaveWorthAWarning(answer)).toBe(worth);
  });
});

describe("the hand-off around one agent render", () => {
  let world: World;
  let events: HandoffDetail[];
  let stopListening: () => void;
  const chat: ChatModelRef = { providerId: "ollama", name: "llama3:8b", remote: false };

  beforeEach(() => {
    resetBridgeForTests();
    resetComfyCachesForTests();
    resetOllamaContextCaches();
    useSettingsStore.getState().updateSettings({ exclusiveVramMode: "auto" });
    world = installWorld();
    world.ollama.set("llama3:8b", 8 * GB);
    world.lms.set("qwen2.5-7b-instruct", 8192);
    Object.assign(world.engine, { running: true, port: 8127, modelPath: "/models/tiny.gguf", modelBytes: GB });
    events = [];
    stopListening = onHandoff((event) => events.push(event));
  });
  afterEach(() => {
    stopListening();
    world.uninstall();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it("unloads all three backends in order and puts them back afterwards", async () => {
    const warn = vi.spyOn(logger, "warn");
    const event = vi.spyOn(logger, "event");
    const evicted = await handOffBeforeRender("image", SDXL, chat);
    expect(evicted).toEqual({
      ollamaModel: "llama3:8b",
      lms: { id: "qwen2.5-7b-instruct", contextLength: 8192 },
      bundled: { port: 8127, modelPath: "/models/tiny.gguf", modelBytes: GB, slotSaved: true },
    });
    const firstAction = world.log.indexOf("ollama unload llama3:8b");
    for (const read of ["ollama ps", "bundled_engine_status", "lmstudio_list_loaded", "get_comfy_gpu_status", "comfy /system_stats"]) {
      expect(world.log.indexOf(read), read).toBeLessThan(firstAction);
    }
    await restoreAfterRender("image", evicted);
    expect(actions(world)).toEqual([
      "ollama unload llama3:8b",
      "lmstudio_unload_model qwen2.5-7b-instruct",
      "kv_slot_action save 8127",
      "stop_bundled_engine",
      "comfy /free",
      "ollama load llama3:8b",
      "lmstudio_load_model qwen2.5-7b-instruct 8192",
      "start_bundled_engine /models/tiny.gguf",
      "kv_slot_action restore 8127",
    ]);
    expect(events.map((e) => [e.phase, e.detail ?? null, e.terminal])).toEqual([
      ["deciding", null, false],
      ["freeing_vram", "Ollama", false],
      ["freeing_vram", "LM Studio", false],
      ["freeing_vram", "Velto Engine", false],
      ["restoring_text", "llama3:8b", false],
      ["done", null, true],
    ]);
    expect(event).toHaveBeenCalledWith("vram_handoff.decision", expect.objectContaining({ unload: true, systemVramGB: 12, modelFootprintGB: 8 }));
    expect(warn.mock.calls.filter(([name]) => String(name).startsWith("vram_handoff."))).toEqual([]);
    expect([...world.ollama.keys()]).toEqual(["llama3:8b"]);
    expect(world.engine.running).toBe(true);
  });

  it("leaves everything loaded when the render fits beside the chat models", async () => {
    world.comfy.vramGB = 48;
    const evicted = await handOffBeforeRender("image", SDXL, chat);
    await restoreAfterRender("image", evicted);
    expect(evicted).toEqual({ ollamaModel: null, lms: null, bundled: null });
    expect(actions(world)).toEqual([]);
  });

  it("evicts nothing when ComfyUI started on the processor", async () => {
    world.comfy.startedCpu = true;
    const event = vi.spyOn(logger, "event");
    const evicted = await handOffBeforeRender("video", "wan2.1_t2v_14B_fp16.safetensors", chat);
    expect(evicted).toEqual({ ollamaModel: null, lms: null, bundled: null });
    expect(actions(world)).toEqual([]);
    expect(event).toHaveBeenCalledWith("vram_handoff.skipped_cpu_comfy", expect.anything());
  });

  it("reads malformed answers as nothing resident and goes on", async () => {
    world.shell.handlers.proxy_localhost = () => "not json at all";
    world.shell.handlers.bundled_engine_status = () => "nope";
    world.shell.handlers.lmstudio_list_loaded = () => {
      throw "lms is not running";
    };
    const evicted = await handOffBeforeRender("image", SDXL, chat);
    expect(evicted).toEqual({ ollamaModel: null, lms: null, bundled: null });
    expect(actions(world)).toEqual([]);
  });

  it("does not warn when the engine skips its slot save for a multimodal model, and restores no slot", async () => {
    world.kvAnswer.save = { skipped: "multimodal" };
    world.ollama.clear();
    world.lms.clear();
    useSettingsStore.getState().updateSettings({ exclusiveVramMode: "always" });
    const warn = vi.spyOn(logger, "warn");
    const evicted = await handOffBeforeRender("image", SDXL, null);
    expect(evicted.bundled?.slotSaved).toBe(false);
    await restoreAfterRender("image", evicted);
    expect(actions(world)).toEqual(["kv_slot_action save 8127", "stop_bundled_engine", "comfy /free", "start_bundled_engine /models/tiny.gguf"]);
    expect(warn).not.toHaveBeenCalledWith("vram_handoff.kv_save_failed", expect.anything());
  });

  it("stops ComfyUI and tries once more when Ollama's reload fails with a CUDA error", async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(logger, "warn");
    const event = vi.spyOn(logger, "event");
    world.ollama.clear();
    world.loadFailures.push("CUDA error: an illegal memory access was encountered");
    const restoring = restoreAfterRender("image", { ollamaModel: "llama3:8b", lms: null, bundled: null });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(actions(world)).toEqual(["comfy /free", "ollama load llama3:8b", "stop_comfyui"]);
    await vi.advanceTimersByTimeAsync(1);
    await restoring;
    expect(actions(world)).toEqual(["comfy /free", "ollama load llama3:8b", "stop_comfyui", "ollama load llama3:8b"]);
    expect(warn).toHaveBeenCalledWith("vram_handoff.reload_failed", expect.objectContaining({ model: "llama3:8b" }));
    expect(event).toHaveBeenCalledWith("vram_handoff.reload_cuda_wedge_recover", expect.anything());
    expect(event).toHaveBeenCalledWith("vram_handoff.reload_cuda_wedge_recovered", expect.anything());
  });

  it("watches models that do not leave for their time limits, then goes on with the render", async () => {
    vi.useFakeTimers();
    world.sticky = true;
    world.engine.running = false;
    const warn = vi.spyOn(logger, "warn");
    let done = false;
    const handing = handOffBeforeRender("image", SDXL, chat).then((evicted) => {
      done = true;
      return evicted;
    });
    await vi.advanceTimersByTimeAsync(14_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1 + 10_000);
    const evicted = await handing;
    expect(evicted.ollamaModel).toBe("llama3:8b");
    expect(evicted.lms?.id).toBe("qwen2.5-7b-instruct");
    // /ps: the detection, the look before the unload, then every 750 ms for 15 s.
    expect(world.log.filter((label) => label === "ollama ps")).toHaveLength(2 + 21);
    expect(world.log.filter((label) => label === "lmstudio_model_context").length).toBeGreaterThanOrEqual(10);
    expect(warn).toHaveBeenCalledWith("vram_handoff.evict_timeout", { model: "llama3:8b" });
    expect(warn).not.toHaveBeenCalledWith("vram_handoff.lms_unload_failed", expect.anything());
  });

  it("takes the chat turn's LM Studio model, without its prefix, only while LM Studio holds it loaded", async () => {
    world.lms.set("mistral-7b", 4096);
    const lms = (name: string): ChatModelRef => ({ providerId: "openai", name, remote: false });
    expect(await detectLmsTextModel(lms("openai::mistral-7b"))).toEqual({ id: "mistral-7b", contextLength: 4096 });
    expect(await detectLmsTextModel(lms("qwen2.5-7b-instruct"))).toEqual({ id: "qwen2.5-7b-instruct", contextLength: 8192 });
    expect(await detectLmsTextModel(lms("not-loaded-13b"))).toBeNull();
    expect(await detectLmsTextModel(lms(""))).toBeNull();
    expect(await detectLmsTextModel({ providerId: "ollama", name: "mistral-7b", remote: false })).toBeNull();
    const evicted = await handOffBeforeRender("image", SDXL, lms("openai::mistral-7b"));
    expect(evicted.lms).toEqual({ id: "mistral-7b", contextLength: 4096 });
  });

  it.each([
    ["a running engine", { running: true, port: 8130, model_path: "/m/a.gguf", modelBytes: 5 }, { port: 8130, modelPath: "/m/a.gguf", modelBytes: 5 }],
    ["no model size", { running: true, port: 8130, model_path: "/m/a.gguf" }, { port: 8130, modelPath: "/m/a.gguf", modelBytes: 0 }],
    ["a stopped engine", { running: false, port: 8130, model_path: "/m/a.gguf" }, null],
    ["no model path", { running: true, port: 8130, model_path: "" }, null],
    ["no port", { running: true, port: "8130", model_path: "/m/a.gguf" }, null],
  ])("reads the engine's status: %s", async (_name, status, expected) => {
    world.shell.handlers.bundled_engine_status = () => status;
    expect(await detectBundledEngine()).toEqual(expected);
  });

  it("frees ComfyUI's memory after a cancelled render even when nothing was unloaded", async () => {
    await restoreAfterRender("image", { ollamaModel: null, lms: null, bundled: null }, { cancelled: true });
    expect(actions(world)).toEqual(["comfy /free"]);
  });
});
