import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetOllamaContextCaches } from "../backends/ollama";
import { resetBridgeForTests } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { awaitChatBackendsGate } from "../chat/clients/hooks";
import { resetComfyCachesForTests } from "../comfy/catalogue";
import { useSettingsStore } from "../stores/settings_store";
import {
  RENDER_RESTORE_IDLE_MS,
  evictChatBackendsForRender,
  holdRenderRestore,
  resetRenderJuggleForTests,
  restoreChatBackendsAfterRender,
  restoreChatBackendsNow,
  setRenderSurfaceOpen,
  type EvictStatus,
} from ".";
import { actions, installWorld, type World } from "./test_world";

const GB = 2 ** 30;
const MODEL = "llama3:8b";

let world: World;

beforeEach(() => {
  vi.useFakeTimers();
  resetBridgeForTests();
  resetComfyCachesForTests();
  resetOllamaContextCaches();
  resetRenderJuggleForTests();
  useSettingsStore.getState().updateSettings({ exclusiveVramMode: "auto" });
  world = installWorld();
  world.ollama.set(MODEL, 8 * GB);
});
afterEach(() => {
  resetRenderJuggleForTests();
  world.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// A render as the Create view runs it: evict, render, hand the record back.
async function render(): Promise<void> {
  const record = await evictChatBackendsForRender();
  world.log.push("render");
  await restoreChatBackendsAfterRender(record);
}

describe("the render juggle", () => {
  it("evicts once for two renders in a row with the screen open and restores 3 minutes after the second", async () => {
    setRenderSurfaceOpen(true);
    await render();
    await vi.advanceTimersByTimeAsync(60_000);
    await render();
    await vi.advanceTimersByTimeAsync(RENDER_RESTORE_IDLE_MS - 1);
    expect(world.ollama.size).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await restoreChatBackendsNow();
    expect(actions(world)).toEqual([
      `offload_local_models false ${MODEL}`,
      "lmstudio_unload_model --all",
      "render",
      "offload_local_models false",
      "lmstudio_unload_model --all",
      "render",
      "comfy /free",
      `ollama load ${MODEL}`,
    ]);
  });

  it("restores at once when the Create screen closes", async () => {
    setRenderSurfaceOpen(true);
    await render();
    setRenderSurfaceOpen(false);
    await restoreChatBackendsNow();
    expect(actions(world).slice(-2)).toEqual(["comfy /free", `ollama load ${MODEL}`]);
  });

  it("reloads the chat backends before a chat request sent during the delay, and only once", async () => {
    Object.assign(world.engine, { running: true, port: 8127, modelPath: "/models/tiny.gguf", modelBytes: GB });
    world.lms.set("qwen2.5-7b-instruct", 8192);
    await render();
    await awaitChatBackendsGate();
    world.log.push("chat request");
    await awaitChatBackendsGate();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(actions(world)).toEqual([
      "kv_slot_action save 8127",
      `offload_local_models false ${MODEL} engine`,
      "lmstudio_unload_model --all",
      "render",
      "comfy /free",
      "start_bundled_engine /models/tiny.gguf",
      "kv_slot_action restore 8127",
      `ollama load ${MODEL}`,
      "lmstudio_load_model qwen2.5-7b-instruct 8192",
      "chat request",
    ]);
  });

  it("keeps the backends out while a hold is taken; the release schedules the restore", async () => {
    const release = holdRenderRestore();
    await render();
    await vi.advanceTimersByTimeAsync(RENDER_RESTORE_IDLE_MS * 2);
    await awaitChatBackendsGate();
    await restoreChatBackendsNow();
    expect(actions(world)).not.toContain(`ollama load ${MODEL}`);
    release();
    release();
    await vi.advanceTimersByTimeAsync(1_999);
    expect(actions(world)).not.toContain(`ollama load ${MODEL}`);
    await vi.advanceTimersByTimeAsync(1);
    await restoreChatBackendsNow();
    expect(actions(world).filter((a) => a === `ollama load ${MODEL}`)).toHaveLength(1);
    // A second release changed nothing: a new hold-free render restores as usual.
    await render();
    await vi.advanceTimersByTimeAsync(2_000);
    await restoreChatBackendsNow();
    expect(actions(world).filter((a) => a === `ollama load ${MODEL}`)).toHaveLength(2);
  });

  it("makes a render that starts during a restore wait for it", async () => {
    let finishLoad: () => void = () => {};
    world.loadHold = new Promise<void>((resolve) => (finishLoad = resolve));
    const first = await evictChatBackendsForRender();
    void restoreChatBackendsAfterRender(first, 0);
    await vi.waitFor(() => expect(world.log).toContain(`ollama load ${MODEL}`));
    const statuses: EvictStatus[] = [];
    const second = evictChatBackendsForRender((status) => statuses.push(status));
    await vi.advanceTimersByTimeAsync(100);
    expect(statuses).toEqual(["waiting-for-chat-model"]);
    finishLoad();
    expect(await second).toEqual({ ollamaModel: MODEL, lms: null, bundled: null });
    expect(statuses).toEqual(["waiting-for-chat-model", "freeing"]);
    expect(actions(world).slice(-3)).toEqual([`ollama load ${MODEL}`, `offload_local_models false ${MODEL}`, "lmstudio_unload_model --all"]);
  });

  it.each([
    ["ComfyUI on the processor", () => void (world.comfy.startedCpu = true)],
    ["the setting never", () => useSettingsStore.getState().updateSettings({ exclusiveVramMode: "never" })],
  ])("evicts nothing with %s", async (_name, arrange) => {
    arrange();
    const event = vi.spyOn(logger, "event");
    expect(await evictChatBackendsForRender()).toEqual({ ollamaModel: null, lms: null, bundled: null });
    expect(actions(world)).toEqual([]);
    if (world.comfy.startedCpu) expect(event).toHaveBeenCalledWith("render_juggle.skipped_cpu_comfy");
  });

  it("passes chat requests straight through when nothing is held", async () => {
    await awaitChatBackendsGate();
    expect(world.log).toEqual([]);
  });
});
