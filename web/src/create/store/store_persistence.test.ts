import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetCreateStoreForTests, useCreateStore } from "../create_store";
import { PERSISTED_FIELDS } from "./fields";

const store = () => useCreateStore.getState();
const KEY = "create-store";

function stored(): { state: Record<string, unknown>; version: number } {
  return JSON.parse(localStorage.getItem(KEY)!);
}

async function load(state: unknown, version = 2): Promise<void> {
  resetCreateStoreForTests();
  localStorage.setItem(KEY, JSON.stringify({ state, version }));
  await useCreateStore.persist.rehydrate();
}

beforeEach(() => {
  localStorage.clear();
  resetCreateStoreForTests();
});

describe("loading the stored state", () => {
  it.each([
    ["a string where the state should be", "steps=30"],
    ["a list", [1, 2]],
    ["nothing", null],
  ])("%s gives the initial state", async (_, state) => {
    await load(state);
    expect(store()).toMatchObject({ mode: "image", steps: 20, gallery: [], galleryFolders: [], upscaleFactor: 2 });
  });

  it("text that is not JSON gives the initial state", async () => {
    localStorage.setItem(KEY, "{not json");
    await useCreateStore.persist.rehydrate();
    expect(store().steps).toBe(20);
  });

  it("an old \"i2i\" mode opens in Edit", async () => {
    await load({ mode: "i2i" });
    expect(store()).toMatchObject({ mode: "image", imageSubMode: "img2img", intent: "edit" });
  });

  it.each([
    [3, 2],
    [4, 4],
    ["4", 2],
  ])("upscale factor %j loads as %d", async (factor, expected) => {
    await load({ upscaleFactor: factor });
    expect(store().upscaleFactor).toBe(expected);
  });

  it("drops the session keys before the merge, and a value of the wrong kind takes its default", async () => {
    const img = { filename: "a.png", url: "blob:a", width: 1, height: 1 };
    await load({
      backend: "cloud",
      source: img,
      mask: img,
      references: [img],
      caps: { rmbg: true, "inpaint-nodes": true, dwpose: true },
      isGenerating: true,
      comfyCorsBlocked: true,
      batchSources: [{ name: "b", url: "u" }],
      batchRun: { index: 1, statuses: [], names: [], thumbs: [] },
      cloudStudioCredits: 40,
      cloudImageCount: 3,
      galleryFolderOpen: "f-1",
      cloudFrames: 99,
      cloudFps: 30,
      imageLaneKept: { model: "m", steps: 1, cfgScale: 1, sampler: "s", scheduler: "s", width: 1, height: 1 },
      videoShots: ["shot"],
      trainCaptions: { "a.jpg": "x" },
      steps: "many",
      cfgScale: 4.5,
      trainVramPreset: "huge",
    });
    expect(store()).toMatchObject({
      backend: "local",
      source: null,
      mask: null,
      references: [],
      caps: { rmbg: false, "inpaint-nodes": false, dwpose: false },
      isGenerating: false,
      comfyCorsBlocked: false,
      batchSources: [],
      batchRun: null,
      cloudStudioCredits: null,
      cloudImageCount: 1,
      galleryFolderOpen: null,
      cloudFrames: 24,
      cloudFps: 8,
      imageLaneKept: null,
      videoShots: [],
      trainCaptions: {},
      steps: 20,
      cfgScale: 4.5,
      trainVramPreset: "standard",
    });
  });

  it("an envelope of version 1 gains empty studio options", async () => {
    await load({ steps: 30 }, 1);
    expect(store()).toMatchObject({ steps: 30, cloudStudioOptions: {}, cloudStudioCredits: null });
    await load({ cloudStudioOptions: "broken" }, 1);
    expect(store().cloudStudioOptions).toEqual({});
  });

  it("keeps only sound folders: unique non-empty ids, names that survive cleaning, 50 at most", async () => {
    const many = Array.from({ length: 60 }, (_, i) => ({ id: `f${i}`, name: `Folder ${i}` }));
    await load({
      galleryFolders: [
        { id: "a", name: "  Cats   and dogs " },
        { id: "a", name: "second a" },
        { id: "", name: "no id" },
        { id: "b", name: "   " },
        { id: 5, name: "number id" },
        { id: "c" },
        "junk",
        ...many,
      ],
    });
    const folders = store().galleryFolders;
    expect(folders.slice(0, 2)).toEqual([{ id: "a", name: "Cats and dogs" }, { id: "f0", name: "Folder 0" }]);
    expect(folders).toHaveLength(50);
  });

  it("loads a gallery of 250 whole; the next add cuts it to 200", async () => {
    const gallery = Array.from({ length: 250 }, (_, i) => ({ id: `g${i}`, type: "image", createdAt: 1000 - i }));
    await load({ gallery: [...gallery, { type: "image" }, "junk"] });
    expect(store().gallery).toHaveLength(250);
    store().addToGallery({ id: "new", type: "image", createdAt: 2000 });
    expect(store().gallery).toHaveLength(200);
    expect(store().gallery[0].id).toBe("new");
  });
});

describe("writing the stored state", () => {
  it("writes exactly the stored fields and the gallery, never a session address", () => {
    store().setSteps(31);
    store().addGalleryFolder("Best");
    store().addToGallery({ id: "a", type: "image", createdAt: 1, dataUrl: "blob:a", unavailable: true, unavailableReason: "offline", reloadKey: 4, seed: 7 });
    store().setPrompt("not stored");
    const { state, version } = stored();
    expect(version).toBe(2);
    expect(Object.keys(state).sort()).toEqual([...PERSISTED_FIELDS, "gallery"].sort());
    expect(state.gallery).toEqual([{ id: "a", type: "image", createdAt: 1, seed: 7 }]);
  });

  it("on the music lane writes the image values it returns to; on the talking lane the video model's defaults", () => {
    store().setImageModel("sdxl_base_1.0.safetensors", "sdxl");
    store().setVideoModel("wan2.1_t2v_14B_fp16.safetensors");
    store().setSteps(33);
    store().setSize(640, 896);
    store().setIntent("music");
    expect(store().steps).toBe(50);
    expect(stored().state).toMatchObject({ steps: 33, width: 640, height: 896, sampler: "dpmpp_2m", scheduler: "karras", cfgScale: 7 });
    store().setIntent("lipsync");
    expect(store().steps).toBe(20);
    expect(stored().state).toMatchObject({ steps: 25, cfgScale: 5, width: 848, height: 480, mode: "video" });
  });

  it("a page reload reads back the same stored state", async () => {
    store().setImageModel("flux1-dev.safetensors", "flux");
    store().setSteps(12);
    store().setUpscaleFactor(4);
    store().setQwenTextEncoder("official");
    store().toggleLora("a.safetensors");
    store().addToPromptHistory("a fox");
    const folder = store().addGalleryFolder("Foxes")!;
    store().addToGallery({ id: "a", type: "image", createdAt: 1, folderId: folder, dataUrl: "blob:a" });
    const before = stored().state;
    vi.resetModules();
    const fresh = await import("../create_store");
    const again = fresh.useCreateStore.getState();
    for (const key of PERSISTED_FIELDS) expect(again[key]).toEqual(before[key]);
    expect(again.gallery).toEqual(before.gallery);
    expect(again.gallery[0].dataUrl).toBeUndefined();
  });
});
