// The inventory refresh's steps around the engine and ComfyUI: the one-time
// engine resume and the embeddings check after later listings, the server
// the engine displaced (listed, folded, and swapped back to when picked),
// ComfyUI's rows, and the second pass while ComfyUI is still starting.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../bridge/backend";
import { installFakeShell, type FakeShell, type Handler } from "../bridge/test_shell";
import { useComfyStandin } from "../testing/comfy_standin";
import { resetBundledModelsForTests } from "../engine/bundled_models";
import { resetProviderStoreForTests, useProviderStore } from "../providers/provider_store";
import { takeSlot } from "../providers/slot_handover";
import { useSettingsStore } from "../stores/settings_store";
import { pendingEngineResume, pendingSecondPass, resetInventoryForTests, setInventoryPauseForTests } from "./inventory";
import { resetModelStoreForTests } from "./model_store";
import { modelNoticeText, resetModelNoticesForTests } from "./notices";
import { foldedNote, isEngineResumeArmed, pickModel, rearmEngineResume, refreshModelInventory, swappedBackText, useModelStore } from "./index";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 60_000 });

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  resetModelStoreForTests();
  resetModelNoticesForTests();
  resetInventoryForTests();
  setInventoryPauseForTests(null);
  resetBundledModelsForTests();
  resetProviderStoreForTests();
  useSettingsStore.getState().updateSettings({ appMode: "local" });
  resetBridgeForTests();
  vi.restoreAllMocks();
});

describe("inside the shell", () => {
  let shell: FakeShell;
  let proxied: Record<string, unknown> = {};
  const calls = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd);

  function install(handlers: Record<string, Handler>): void {
    shell = installFakeShell({
      secret_get: () => null,
      proxy_localhost: (args) => {
        const url = String(args.url);
        if (url in proxied) return JSON.stringify(proxied[url]);
        throw `error sending request for url (${url}): connection refused`;
      },
      ...handlers,
    });
  }
  beforeEach(() => {
    proxied = {};
  });
  afterEach(() => shell.uninstall());

  it("the first engine listing resumes the engine on the engine pick; later listings only check the embeddings server", async () => {
    let serving: string | null = null;
    install({
      list_bundled_models: () => ({
        models: [
          { name: "tiny-a", path: "/models/tiny-a.gguf" },
          { name: "nomic-embed-text", path: "/models/nomic-embed-text.gguf" },
        ],
        dirs: [],
      }),
      bundled_engine_status: () => ({ running: serving !== null, healthy: serving !== null, port: 8127, model_path: serving }),
      swap_bundled_model: (args) => {
        serving = String(args.modelPath);
        return { running: true, healthy: true, port: 8127 };
      },
      bundled_embed_status: () => ({ running: false, healthy: false }),
      start_bundled_embed: () => null,
    });
    useModelStore.setState({ activeModel: "openai::tiny-a" });
    await refreshModelInventory();
    expect(useModelStore.getState().models.map((model) => model.name)).toEqual(["openai::tiny-a"]);
    await pendingEngineResume();
    expect(serving).toBe("/models/tiny-a.gguf");
    expect(isEngineResumeArmed()).toBe(false);
    expect(calls("start_bundled_embed")).toHaveLength(0);

    await refreshModelInventory();
    await vi.waitFor(() => expect(calls("start_bundled_embed").map((call) => call.args.modelPath)).toEqual(["/models/nomic-embed-text.gguf"]));
    expect(calls("swap_bundled_model")).toHaveLength(1);

    // Re-armed (the app went to cloud mode and back): the next listing resumes again.
    serving = null;
    rearmEngineResume();
    await refreshModelInventory();
    await pendingEngineResume();
    expect(calls("swap_bundled_model")).toHaveLength(2);
  });

  it.each([
    ["a backend without the engine commands disarms it", "Command list_bundled_models not found", false],
    ["another failure leaves it armed", "The models folder cannot be read.", true],
  ])("%s", async (_, failure, armed) => {
    install({
      list_bundled_models: () => {
        throw failure;
      },
    });
    await refreshModelInventory();
    expect(isEngineResumeArmed()).toBe(armed);
    expect(pendingEngineResume()).toBeNull();
  });

  it("in cloud mode the engine listing does not use up the resume", async () => {
    install({ list_bundled_models: () => ({ models: [{ name: "tiny-a", path: "/models/tiny-a.gguf" }], dirs: [] }) });
    useSettingsStore.getState().updateSettings({ appMode: "cloud" });
    await refreshModelInventory();
    expect(isEngineResumeArmed()).toBe(true);
  });

  it("lists the server the engine displaced, folds its copies of engine files, and a pick of its model swaps it back", async () => {
    install({
      list_bundled_models: () => ({ models: [{ name: "qwen3-8b-q4_k_m", path: "/models/qwen3-8b-q4_k_m.gguf" }], dirs: [] }),
      bundled_engine_status: () => ({ running: true, healthy: true, port: 8127, model_path: "/models/qwen3-8b-q4_k_m.gguf" }),
    });
    const slot = useProviderStore.getState().providers.openai;
    const lmStudio = takeSlot(slot, { name: "LM Studio", baseUrl: "http://localhost:1234/v1", isLocal: true });
    const engineAgain = takeSlot(lmStudio, { name: "Velto Engine", baseUrl: "http://127.0.0.1:8127/v1", isLocal: true, managed: true });
    const { id: _id, ...patch } = engineAgain;
    useProviderStore.getState().setProviderConfig("openai", patch);
    expect(useProviderStore.getState().providers.openai.displaced?.name).toBe("LM Studio");
    proxied["http://localhost:1234/v1/models"] = { data: [{ id: "qwen3-8b" }, { id: "lmstudio-community/Qwen3-8B-GGUF/qwen3-8b-q4_k_m.gguf" }] };

    useModelStore.setState({ activeModel: "openai::qwen3-8b-q4_k_m" });
    await refreshModelInventory();
    await pendingEngineResume();
    const rows = useModelStore.getState().models;
    expect(rows.map((row) => [row.name, row.providerName])).toEqual([
      ["openai::qwen3-8b", "LM Studio"],
      ["openai::lmstudio-community/Qwen3-8B-GGUF/qwen3-8b-q4_k_m.gguf", "LM Studio"],
    ]);
    expect(useModelStore.getState().foldedRows).toBe(foldedNote(1, "Velto Engine", "LM Studio"));

    await pickModel("openai::qwen3-8b");
    const openai = useProviderStore.getState().providers.openai;
    expect(openai).toMatchObject({ name: "LM Studio", managed: false, baseUrl: "http://localhost:1234/v1" });
    expect(openai.displaced).toMatchObject({ name: "Velto Engine", managed: true });
    expect(modelNoticeText("slot-swapped-back")).toBe(swappedBackText("LM Studio"));
    expect(modelNoticeText("engine-pick-dropped")).toBeNull();
    expect(useModelStore.getState().activeModel).toBe("openai::qwen3-8b");
    // The notice lasts only while that pick stays.
    useModelStore.getState().setActiveModel(null);
    expect(modelNoticeText("slot-swapped-back")).toBeNull();
  });

  it("looks again once ComfyUI, still starting, runs, and does so once per page", async () => {
    let status = [{ starting: true }, { starting: true }, { running: true }];
    install({ comfyui_status: () => status.shift() ?? { running: false } });
    const waits: number[] = [];
    setInventoryPauseForTests(async (ms) => void waits.push(ms));
    await refreshModelInventory();
    const pass = pendingSecondPass();
    expect(pass).not.toBeNull();
    await pass;
    expect(calls("comfyui_status")).toHaveLength(3);
    expect(waits).toEqual([2_000, 2_000]);
    // The second pass refreshed once more (that refresh's own ComfyUI look failed too).
    expect(calls("list_bundled_models")).toHaveLength(2);

    status = [{ starting: true }, { running: true }];
    await refreshModelInventory();
    expect(pendingSecondPass()).toBeNull();
    expect(calls("comfyui_status")).toHaveLength(3);
  });
});

describe("ComfyUI rows outside the shell", () => {
  useComfyStandin();

  it("lists image models with their format, architecture and source under ComfyUI", async () => {
    await refreshModelInventory();
    const rows = useModelStore.getState().models.filter((row) => row.providerName === "ComfyUI");
    expect(rows).toContainEqual({
      name: "sdxl_base.safetensors",
      model: "sdxl_base.safetensors",
      size: 0,
      format: "safetensors",
      architecture: "sdxl",
      type: "image",
      providerName: "ComfyUI",
      source: "checkpoint",
    });
    expect(rows.every((row) => row.type === "image" || row.type === "video")).toBe(true);
    expect(pendingSecondPass()).toBeNull();
  });
});
