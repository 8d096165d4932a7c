// The model inventory: the grace while ComfyUI loads its models, the stored
// picks repaired against fresh lists, the provider's read triggers (mount,
// the 3 s poll under a load error, a finished model download), and the cloud
// lane kept while the account's quota is read.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useCloudAccountStore } from "../../stores/cloud_account_store";
import { resetCreateStoreForTests, useCreateStore, type ModelListEntry } from "../create_store";
import { CreateExpProvider, MODEL_DOWNLOADED_EVENT } from "./CreateExpProvider";
import { useCreateExp } from "./context";
import { FALLBACK_SAMPLERS, LOADING_TEXT, ModelInventory, NOT_RUNNING_TEXT, type InventoryReport } from "./fetch_models";
import { setInventoryDepsForTests, type InventoryDeps } from "./inventory_deps";
import type { CreateExpValue } from "./types";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// The account's quota read, answered by each case.
const quota = vi.hoisted(() => ({ read: null as null | (() => Promise<void>) }));
vi.mock("../../cloud/studio_quote", async (load) => ({
  ...(await load<typeof import("../../cloud/studio_quote")>()),
  refreshQuota: () => quota.read?.() ?? Promise.resolve(),
}));

interface Lists {
  image?: ModelListEntry[];
  video?: ModelListEntry[];
  motion?: ModelListEntry[];
}

function comfy(lists: Lists = {}, more: Partial<InventoryDeps> = {}) {
  const deps = {
    isMac: () => false,
    probe: vi.fn(async () => true),
    refreshComfyModels: vi.fn(async () => true),
    clearNodeCache: vi.fn(),
    nodeInfo: vi.fn(async () => ({})),
    imageModels: vi.fn(async () => lists.image ?? []),
    videoModels: vi.fn(async () => lists.video ?? []),
    samplers: vi.fn(async () => ["euler", "dpmpp_2m"]),
    schedulers: vi.fn(async () => ["normal", "karras"]),
    videoBackend: vi.fn(async () => "none" as const),
    audioModels: vi.fn(async () => []),
    lipsyncModels: vi.fn(async () => []),
    motionModels: vi.fn(async () => lists.motion ?? []),
    upscaleModels: vi.fn(async () => []),
    textEncoders: vi.fn(async () => []),
    loraNames: vi.fn(async () => []),
    vaeNames: vi.fn(async () => []),
    ...more,
  };
  setInventoryDepsForTests(deps as unknown as Partial<InventoryDeps>);
  return deps;
}

function reader() {
  let report: Partial<InventoryReport> = {};
  const inventory = new ModelInventory((patch) => (report = { ...report, ...patch }));
  return { inventory, report: () => report };
}

const store = () => useCreateStore.getState();

beforeEach(() => {
  resetCreateStoreForTests();
});
afterEach(() => {
  setInventoryDepsForTests();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("ModelInventory", () => {
  it.each([
    {
      name: "a stored image model ComfyUI no longer lists is replaced by the first, with a warning",
      stored: { imageModel: "gone.safetensors", imageModelType: "sdxl" },
      image: [{ name: "juggernaut.safetensors", type: "sdxl" }, { name: "flux1-dev.safetensors", type: "flux" }],
      picks: { imageModel: "juggernaut.safetensors", imageModelType: "sdxl" },
      warns: ['"gone.safetensors"', '"juggernaut.safetensors"'],
    },
    {
      name: "a listed image model takes its current type",
      stored: { imageModel: "flux1-dev.safetensors", imageModelType: "sdxl" },
      image: [{ name: "juggernaut.safetensors", type: "sdxl" }, { name: "flux1-dev.safetensors", type: "flux" }],
      picks: { imageModel: "flux1-dev.safetensors", imageModelType: "flux" },
      warns: [],
    },
    {
      name: "no stored image model picks the first",
      stored: { imageModel: "" },
      image: [{ name: "juggernaut.safetensors", type: "sdxl" }],
      picks: { imageModel: "juggernaut.safetensors" },
      warns: [],
    },
    {
      name: "a video model that is not listed is replaced by the first, naming both",
      stored: { imageModel: "juggernaut.safetensors", videoModel: "old_wan.safetensors" },
      image: [{ name: "juggernaut.safetensors", type: "sdxl" }],
      video: [{ name: "wan2.1_t2v_1.3B_fp16.safetensors", type: "wan" }],
      picks: { videoModel: "wan2.1_t2v_1.3B_fp16.safetensors" },
      warns: ['"old_wan.safetensors"', '"wan2.1_t2v_1.3B_fp16.safetensors"'],
    },
    {
      name: "an empty video list clears the video pick",
      stored: { imageModel: "juggernaut.safetensors", videoModel: "old_wan.safetensors" },
      image: [{ name: "juggernaut.safetensors", type: "sdxl" }],
      picks: { videoModel: "" },
      warns: [],
    },
  ])("$name", async ({ stored, image, video, picks, warns }) => {
    useCreateStore.setState(stored as never);
    comfy({ image, video });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { inventory, report } = reader();
    await inventory.fetch();
    expect(report()).toMatchObject({ connected: true, modelsLoaded: true, modelLoadError: null });
    expect(store()).toMatchObject(picks);
    const warned = warn.mock.calls.map((call) => String(call[0])).join("\n");
    for (const name of warns) expect(warned).toContain(name);
    if (warns.length === 0) expect(warn).not.toHaveBeenCalled();
  });

  it("counts empty reads as loading 12 times, then clears stale picks and reports loaded", async () => {
    useCreateStore.setState({ imageModel: "juggernaut.safetensors", videoModel: "wan.safetensors" } as never);
    comfy();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { inventory, report } = reader();
    for (let read = 1; read <= 12; read += 1) {
      await inventory.fetch();
      expect(report()).toMatchObject({ modelsLoaded: false, modelLoadError: LOADING_TEXT });
    }
    expect(store().imageModel).toBe("juggernaut.safetensors");
    await inventory.fetch();
    expect(report()).toMatchObject({ modelsLoaded: true, modelLoadError: null });
    expect(store()).toMatchObject({ imageModel: "", videoModel: "" });
    expect(warn).toHaveBeenCalledTimes(2);
  });

  it("adds the motion list's reference-to-video models to the video list", async () => {
    comfy({
      image: [{ name: "juggernaut.safetensors", type: "sdxl" }],
      video: [{ name: "wan2.1_t2v_1.3B_fp16.safetensors", type: "wan" }],
      motion: [
        { name: "wan2.1_vace_14B_fp16.safetensors", type: "wanvace" },
        { name: "Wan2_2-Animate-14B_fp8.safetensors", type: "wananimate" },
      ],
    });
    await reader().inventory.fetch();
    expect(store().videoModelList.map((entry) => entry.name)).toEqual(["wan2.1_t2v_1.3B_fp16.safetensors", "wan2.1_vace_14B_fp16.safetensors"]);
    expect(store().motionModelList).toHaveLength(2);
  });

  it.each([
    ["ComfyUI down", { probe: vi.fn(async () => false) }, { connected: false, modelsLoaded: false, modelLoadError: NOT_RUNNING_TEXT }],
    [
      "failing lists read as empty and the samplers fall back",
      { imageModels: vi.fn(async () => [{ name: "x" }]), samplers: vi.fn(async () => []), textEncoders: () => { throw new Error("Unexpected token < in JSON"); } },
      { connected: true, samplerList: FALLBACK_SAMPLERS, modelsLoaded: true },
    ],
  ])("%s", async (_name, more, expected) => {
    comfy({}, more as Partial<InventoryDeps>);
    const { inventory, report } = reader();
    await inventory.fetch();
    expect(report()).toMatchObject(expected);
  });

  it("reports an exception as a load failure", async () => {
    comfy({}, { refreshComfyModels: () => { throw new Error("socket hang up"); } } as Partial<InventoryDeps>);
    const { inventory, report } = reader();
    await inventory.fetch();
    expect(report().modelLoadError).toBe("Failed to load models: socket hang up");
  });
});

describe("ModelInventory on a Mac", () => {
  const catalogue = [
    { id: "z-image-turbo-4bit", name: "Z-Image Turbo 4-bit", family: "zimage", installed: true, sizeGB: 6, sizeBytes: 6e9, loras: true },
    { id: "qwen-pe", name: "Prompt enhancer", family: "enhancer", installed: true, sizeBytes: 1 },
    { id: "seedvr2", name: "SeedVR2 3B", upscaler: true, installed: true, sizeBytes: 1 },
    { id: "flux2-klein", name: "FLUX.2 klein", family: "flux2", installed: false, sizeBytes: 1 },
  ];

  it.each([
    {
      name: "an installed image model without ComfyUI fills the lists",
      engine: { installed: true },
      video: [],
      expected: { modelsLoaded: true, modelLoadError: null, mlxMissing: { image: false, video: true } },
      image: ["MLX Z-Image Turbo 4-bit"],
    },
    {
      name: "nothing installed asks for the one-time setup",
      engine: { installed: false },
      video: [],
      expected: { modelsLoaded: false, mlxMissing: { image: true, video: true } },
      image: [],
    },
    {
      name: "a video model alone is enough",
      engine: { installed: false },
      video: [{ id: "ltx-2.3-distilled", name: "LTX-2.3 distilled", installed: true, requiresImage: false, sizeBytes: 1, frames: 121 }],
      expected: { modelsLoaded: true, mlxMissing: { image: true, video: false } },
      image: [],
    },
  ])("$name", async ({ engine, video, expected, image }) => {
    comfy({}, {
      isMac: () => true,
      probe: vi.fn(async () => false),
      mlxStatus: async () => engine,
      mlxImageModels: async () => catalogue as never,
      macVideoModels: async () => video as never,
      macMusicStatus: async () => ({ installed: false }),
    } as Partial<InventoryDeps>);
    const { inventory, report } = reader();
    await inventory.fetch();
    expect(report()).toMatchObject(expected);
    if (!expected.modelsLoaded) expect(report().modelLoadError).toMatch(/^The local image engine is not set up on this Mac yet/);
    expect(store().imageModelList.map((entry) => entry.name)).toEqual(image);
    if (image.length > 0) expect(store()).toMatchObject({ imageModel: image[0], mlxUpscale: true, mlxEnhancerList: ["qwen-pe"] });
    if (video.length > 0) expect(store().videoModelList[0]).toMatchObject({ name: "MLX LTX-2.3 distilled", mlxVideo: { id: "ltx-2.3-distilled", frames: 121 } });
  });
});

describe("CreateExpProvider reads", () => {
  let root: Root;
  let host: HTMLElement;
  let value: CreateExpValue | null = null;

  function Probe() {
    value = useCreateExp();
    return null;
  }

  async function mount() {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
    await act(async () => {
      root.render(
        <CreateExpProvider>
          <Probe />
        </CreateExpProvider>,
      );
    });
  }

  async function advance(ms: number) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    value = null;
    quota.read = null;
    useCloudAccountStore.getState().setSignedOut();
  });

  it.each([
    ["a quota with credits keeps the cloud lane", { limits: { credits: 5000 }, remaining: { credits: 1000 } }, "cloud"],
    ["no quota sends the view to the local lane", null, "local"],
  ] as const)("reads the quota for the signed-in user: %s", async (_name, answer, lane) => {
    comfy();
    let answerRead!: () => void;
    quota.read = () =>
      new Promise<void>((resolve) => {
        answerRead = () => {
          useCloudAccountStore.getState().setQuota(answer);
          resolve();
        };
      });
    useCloudAccountStore.getState().setSignedIn({ id: "u1", email: "u@example.test" });
    store().setBackend("cloud");
    await mount();
    expect(store().backend).toBe("cloud");
    await act(async () => answerRead());
    expect(store().backend).toBe(lane);
    expect(value?.cloudAvailable).toBe(lane === "cloud");
  });

  it("polls every 3 s while ComfyUI loads, 12 times, then stops with the stale picks cleared", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    useCreateStore.setState({ imageModel: "juggernaut.safetensors" } as never);
    const deps = comfy();
    await mount();
    expect(value).toMatchObject({ connected: true, modelsLoaded: false, modelLoadError: LOADING_TEXT });
    await advance(36_000);
    expect(deps.imageModels).toHaveBeenCalledTimes(13);
    expect(value).toMatchObject({ modelsLoaded: true, modelLoadError: null });
    expect(store().imageModel).toBe("");
    await advance(30_000);
    expect(deps.imageModels).toHaveBeenCalledTimes(13);
  });

  it("reads again at once, after 2 s and after 6 s when a model download finishes", async () => {
    vi.useFakeTimers();
    const deps = comfy({ image: [{ name: "juggernaut.safetensors", type: "sdxl" }] });
    await mount();
    expect(deps.imageModels).toHaveBeenCalledTimes(1);
    await act(async () => void window.dispatchEvent(new Event(MODEL_DOWNLOADED_EVENT)));
    expect(deps.imageModels).toHaveBeenCalledTimes(2);
    await advance(2_000);
    expect(deps.imageModels).toHaveBeenCalledTimes(3);
    await advance(4_000);
    expect(deps.imageModels).toHaveBeenCalledTimes(4);
    await advance(10_000);
    expect(deps.imageModels).toHaveBeenCalledTimes(4);
    expect(value?.vaeList).toEqual(["auto"]);
  });
});
