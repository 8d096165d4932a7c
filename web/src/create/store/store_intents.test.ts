import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const host = vi.hoisted(() => ({ mac: false }));
vi.mock("../../bridge/shell", async (original) => ({ ...(await original<typeof import("../../bridge/shell")>()), isMacOS: () => host.mac }));

import { DEFAULT_CLOUD_MODELS, STUDIO_MODELS, resetCloudCatalogForTests, useCloudCatalogStore } from "../../cloud/catalogue";
import { studioModelForState } from "../../cloud/roles";
import { resetCreateStoreForTests, useCreateStore, type CreateState } from "../create_store";

const store = () => useCreateStore.getState();
const SDXL = "sdxl_base_1.0.safetensors";
const WAN = "wan2.1_t2v_14B_fp16.safetensors";
const SRC = { filename: "in.png", url: "blob:src", width: 512, height: 512 };

beforeEach(() => {
  host.mac = false;
  resetCloudCatalogForTests();
  localStorage.clear();
  resetCreateStoreForTests();
  store().setImageModel(SDXL, "sdxl");
  store().setVideoModel(WAN);
});
afterEach(() => {
  host.mac = false;
});

describe("setIntent", () => {
  const wan = { steps: 25, cfgScale: 5, width: 848, height: 480, frames: 49, fps: 16 };
  // intent, what the store holds afterwards
  const rows: [string, Partial<CreateState>][] = [
    ["image", { mode: "image", imageSubMode: "text2img", source: null, mask: null, references: [] }],
    ["edit", { mode: "image", imageSubMode: "img2img", source: SRC }],
    ["removebg", { removebg: true, mode: "image", imageSubMode: "img2img", mask: null, source: SRC }],
    ["upscale", { utilityOp: "upscale", mode: "image", imageSubMode: "img2img", mask: null }],
    ["eraser", { utilityOp: "eraser", mode: "image", imageSubMode: "img2img", mask: SRC }],
    ["video", { mode: "video", videoSubMode: "t2v", source: null, references: [], ...wan }],
    ["animate", { mode: "video", videoSubMode: "i2v", mask: null, source: SRC, ...wan }],
    ["character", { cloudOp: "character", mode: "image", imageSubMode: "text2img", source: null }],
    ["lipsync", { cloudOp: "lipsync", mode: "video", videoSubMode: "i2v", steps: 20, cfgScale: 6, width: 832, height: 480, frames: 77, fps: 16 }],
    ["music", { cloudOp: "music", mode: "image", source: null, steps: 50, cfgScale: 5, sampler: "euler", scheduler: "simple", width: 1024 }],
    ["extend", { cloudOp: "extend", mode: "video", videoSubMode: "t2v", source: null, ...wan }],
    ["motion", { cloudOp: "motion", mode: "video", videoSubMode: "i2v", mask: null, steps: 20, cfgScale: 5, width: 832, frames: 77 }],
  ];
  it.each(rows)("%s", (intent, expected) => {
    store().setSource(SRC);
    store().setMask(SRC);
    store().addReference(SRC);
    store().setError("old");
    store().setIntent(intent);
    expect(store()).toMatchObject({ ...expected, intent, error: null });
  });

  it("Image → Music → Image gives back the image values from before", () => {
    store().setSteps(33);
    store().setSize(640, 896);
    store().setIntent("music");
    expect(store().steps).toBe(50);
    store().setIntent("image");
    expect(store()).toMatchObject({ steps: 33, cfgScale: 7, width: 640, height: 896, sampler: "dpmpp_2m", imageLaneKept: null });
  });

  it("Image → Video → Edit gives back the image values; a model changed meanwhile brings its own defaults", () => {
    store().setSteps(31);
    store().setIntent("video");
    store().setIntent("edit");
    expect([store().steps, store().width]).toEqual([31, 1024]);
    store().setIntent("video");
    store().setImageModel("v1-5-pruned.safetensors", "sd15");
    expect(store().steps).toBe(25);
    expect(store().width).toBe(848);
    store().setIntent("image");
    expect([store().steps, store().width, store().sampler]).toEqual([25, 512, "euler_ancestral"]);
  });

  it("a new intent sets the cloud image count back to 1 and clears batch sources it cannot use", () => {
    store().setCloudImageCount(3);
    store().setIntent("edit");
    store().setSource(SRC);
    store().setBatchSources([{ name: "b.png", url: "blob:b" }]);
    store().setIntent("upscale");
    expect(store().cloudImageCount).toBe(1);
    expect(store().batchSources).toHaveLength(1);
    store().setIntent("video");
    expect(store().batchSources).toEqual([]);
  });

  it("ignores an intent that does not exist", () => {
    const before = store();
    store().setIntent("teleport");
    expect(store()).toBe(before);
  });
});

describe("model actions", () => {
  it("setMode applies the defaults of the mode's model", () => {
    store().setMode("video");
    expect(store()).toMatchObject({ mode: "video", steps: 25, width: 848, frames: 49 });
    store().setSteps(40);
    store().setMode("image");
    expect(store()).toMatchObject({ mode: "image", steps: 25, width: 1024, sampler: "dpmpp_2m" });
  });

  it("a model picked on another lane does not overwrite that lane's values", () => {
    store().setIntent("video");
    store().setSteps(12);
    store().setImageModel("flux1-dev.safetensors", "flux");
    expect(store().steps).toBe(12);
    store().setIntent("image");
    expect(store()).toMatchObject({ imageModel: "flux1-dev.safetensors", steps: 20, cfgScale: 1, scheduler: "simple" });
    store().setSteps(9);
    store().setVideoModel("ltx-2.5-distilled.safetensors");
    expect(store()).toMatchObject({ videoModel: "ltx-2.5-distilled.safetensors", steps: 9 });
    store().setIntent("video");
    expect(store()).toMatchObject({ steps: 8, width: 1280, frames: 121 });
  });

  it("setLocalOpModel takes the row of the model's type, and nothing for an unknown one", () => {
    store().setIntent("lipsync");
    store().setLocalOpModel("wan2.2_s2v_14B_bf16.safetensors");
    expect(store()).toMatchObject({ localOpModel: "wan2.2_s2v_14B_bf16.safetensors", steps: 20, cfgScale: 6, frames: 77 });
    store().setSteps(3);
    store().setLocalOpModel("mystery.safetensors");
    expect(store()).toMatchObject({ localOpModel: "mystery.safetensors", steps: 3 });
  });

  it("resetParamsToModelDefaults brings back the model's values, turns HiRes off, clears LoRAs and a local character", () => {
    store().setSteps(3);
    store().setHiresFixEnabled(true);
    store().setHiresScale(2);
    store().toggleLora("a.safetensors");
    store().setSelectedCharacter({ id: "local:char_zed_zimage.safetensors", name: "Zed", triggerWord: "zed", family: "zimage" });
    store().resetParamsToModelDefaults();
    expect(store()).toMatchObject({ steps: 25, cfgScale: 7, hiresFixEnabled: false, hiresScale: 1.5, selectedLoras: [], selectedCharacter: null });
    store().setIntent("music");
    store().setSteps(3);
    store().resetParamsToModelDefaults();
    expect(store()).toMatchObject({ steps: 50, cfgScale: 5, sampler: "euler", scheduler: "simple" });
  });
});

describe("setBackend", () => {
  it("to local drops Erase Object with its mask and keeps Enhance Image", () => {
    store().setBackend("cloud");
    store().setIntent("eraser");
    store().setMask(SRC);
    store().setError("x");
    store().setBackend("local");
    expect(store()).toMatchObject({ backend: "local", utilityOp: null, mask: null, intent: "edit", error: null });
    store().setBackend("cloud");
    store().setIntent("upscale");
    store().setBackend("local");
    expect(store().intent).toBe("upscale");
  });

  it("to cloud changes nothing else; the same backend keeps the error", () => {
    store().setIntent("lipsync");
    store().setError("kept");
    store().setBackend("local");
    expect(store().error).toBe("kept");
    store().setBackend("cloud");
    expect(store()).toMatchObject({ backend: "cloud", intent: "lipsync", error: null });
  });
});

describe("cloud picks", () => {
  it("remembers the operation model per slot, the character's use tab being a slot of its own", () => {
    store().setIntent("lipsync");
    store().setCloudOpModel("talker");
    store().setIntent("music");
    expect(store().cloudOpModel).toBe("");
    store().setCloudOpModel("composer");
    store().setIntent("character");
    store().setCharacterTab("use");
    store().setCloudOpModel("portraitist");
    store().setCharacterTab("train");
    expect(store().cloudOpModel).toBe("");
    store().setIntent("lipsync");
    expect(store().cloudOpModel).toBe("talker");
    store().setIntent("music");
    expect(store().cloudOpModel).toBe("composer");
    expect(store().cloudOpPicks).toMatchObject({ lipsync: "talker", music: "composer", "character:use": "portraitist" });
  });

  it("empties the studio options when the studio model changes, and only then", () => {
    const offered = ["minimax-h3", "seedance-2.5"].map((id) => ({ id, label: STUDIO_MODELS[id]!.label, kind: STUDIO_MODELS[id]!.kind }));
    useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS, ...offered] });
    expect(studioModelForState("animate", { cloudVideoModel: "minimax-h3" })).toBe("minimax-h3");
    store().setIntent("animate");
    store().setCloudVideoModel("minimax-h3");
    store().setCloudStudioOptions({ resolution: "720p" });
    store().setPrompt("a fox");
    store().setSteps(9);
    expect(store().cloudStudioOptions).toEqual({ resolution: "720p" });
    store().setCloudVideoModel("seedance-2.5");
    expect(store().cloudStudioOptions).toEqual({});
  });

  it("a result of a cloud image model on the cloud lane becomes the image pick", () => {
    store().setBackend("cloud");
    store().addToGallery({ id: "j1", type: "image", createdAt: 1, model: "preset-chroma" });
    expect(store().cloudImageModel).toBe("chroma");
    store().addToGallery({ id: "j2", type: "video", createdAt: 2, model: "not-a-cloud-model" });
    expect(store().cloudVideoModel).toBe("");
  });
});

describe("on a Mac", () => {
  const editor = { name: "MLX Qwen Edit", type: "qwenimage", editImages: 3 };
  const painter = { name: "MLX SD-Turbo", type: "sd15", editImages: 0 };

  beforeEach(() => {
    host.mac = true;
    store().setImageModelList([painter, editor]);
    store().setImageModel(painter.name, "sd15");
  });

  it("Edit switches to the first model that edits, and the square size grows to 1056 and back", () => {
    store().setImageModel(painter.name, "sd15");
    store().setImageModelList([painter, { ...editor, type: "zimage" }]);
    store().setIntent("edit");
    expect(store()).toMatchObject({ imageModel: editor.name, imageModelType: "zimage", width: 1056, height: 1056 });
    store().setIntent("image");
    expect([store().width, store().height]).toEqual([1024, 1024]);
  });

  it("a list without an editing model turns plain image-to-image back into text-to-image", () => {
    store().setIntent("edit");
    store().setImageModelList([painter]);
    expect(store().imageSubMode).toBe("text2img");
  });

  it("drops Extend and image-to-video when no video model takes a start image", () => {
    store().setVideoModelList([{ name: "MLX LTX", startImage: "optional" }]);
    store().setIntent("extend");
    store().setSource(SRC);
    store().setVideoModelList([{ name: "MLX T2V", startImage: "none" }]);
    expect(store()).toMatchObject({ cloudOp: null, source: null, videoSubMode: "t2v", intent: "video" });
    store().setVideoModelList([{ name: "MLX LTX", startImage: "required" }]);
    store().setIntent("animate");
    store().setVideoModelList([{ name: "MLX T2V", startImage: "none" }]);
    expect(store().intent).toBe("video");
  });

  it("turning the Mac upscaler off leaves Enhance Image for Image", () => {
    store().setMlxUpscale(true);
    store().setIntent("upscale");
    store().setMlxUpscale(false);
    expect(store().intent).toBe("image");
  });

  it("back on the local lane, an operation the Mac cannot run falls back to Image or Video", () => {
    store().setBackend("cloud");
    store().setIntent("music");
    store().setBackend("local");
    expect(store().intent).toBe("image");
    store().setBackend("cloud");
    store().setIntent("extend");
    store().setBackend("local");
    expect(store().intent).toBe("video");
    store().setBackend("cloud");
    store().setIntent("character");
    store().setBackend("local");
    expect(store().intent).toBe("character");
  });

  it("without a Mac upscaler, Enhance Image does not come along to the local lane", () => {
    store().setBackend("cloud");
    store().setIntent("upscale");
    store().setBackend("local");
    expect(store().intent).toBe("edit");
  });
});
