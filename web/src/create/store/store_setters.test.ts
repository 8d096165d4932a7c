import { beforeEach, describe, expect, it } from "vitest";
import { resetCreateStoreForTests, useCreateStore, type CreateState } from "../create_store";
import { distilledImageCheckpoint, imageDefaults, imageQualityLadder, videoDefaults } from "./defaults";

const store = () => useCreateStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetCreateStoreForTests();
});

describe("setters clamp by the table", () => {
  // action, arguments, field, expected
  const cases: [keyof CreateState, unknown[], keyof CreateState, unknown][] = [
    ["setSteps", [0], "steps", 1],
    ["setSteps", [250.7], "steps", 200],
    ["setSteps", [12.9], "steps", 12],
    ["setSteps", [Number.NaN], "steps", 1],
    ["setHiresSteps", ["x"], "hiresSteps", 1],
    ["setCfgScale", [45], "cfgScale", 30],
    ["setCfgScale", [-1], "cfgScale", 0],
    ["setCfgScale", [6.5], "cfgScale", 6.5],
    ["setSeed", [12.8], "seed", 12],
    ["setSeed", [-7], "seed", -7],
    ["setBatchSize", [9], "batchSize", 8],
    ["setFrames", [500], "frames", 362],
    ["setFps", [0.5], "fps", 1],
    ["setCloudFps", [61], "cloudFps", 60],
    ["setCloudFrames", [4000], "cloudFrames", 3600],
    ["setDenoise", [1.5], "denoise", 1],
    ["setEditStrength", [0.01], "editStrength", 0.05],
    ["setEditStrength", [Infinity], "editStrength", 1],
    ["setEditStrength", [undefined], "editStrength", 1],
    ["setHiresScale", [1.04], "hiresScale", 1.1],
    ["setHiresScale", [2.26], "hiresScale", 2.3],
    ["setHiresScale", [9], "hiresScale", 3],
    ["setHiresDenoise", [0], "hiresDenoise", 0.05],
    ["setClipSkip", [13], "clipSkip", 12],
    ["setGrowMaskBy", [64.9], "growMaskBy", 64],
    ["setMusicDuration", [2], "musicDuration", 5],
    ["setMusicDuration", [900], "musicDuration", 240],
    ["setMusicLyrics", ["la".repeat(1500)], "musicLyrics", "la".repeat(1000)],
    ["setTalkingWords", ["w".repeat(700)], "talkingWords", "w".repeat(600)],
    ["setCloudImageCount", ["many"], "cloudImageCount", 1],
    ["setCloudImageCount", [7], "cloudImageCount", 4],
    ["setImproveWith", ["chat"], "improveWith", "chat"],
    ["setImproveWith", ["gpt"], "improveWith", "auto"],
    ["setQwenTextEncoder", ["unfiltered"], "qwenTextEncoder", "unfiltered"],
    ["setQwenTextEncoder", ["chat"], "qwenTextEncoder", "auto"],
    ["setImprovePrompt", ["true"], "improvePrompt", false],
    ["setTransparentBackground", [true], "transparentBackground", true],
    ["setTriggerWord", [" my  cat\tzx "], "triggerWord", "mycatzx"],
    ["setTriggerWord", ["a".repeat(40)], "triggerWord", "a".repeat(30)],
    ["setTrainSteps", [50], "trainSteps", 100],
    ["setTrainSteps", [5000], "trainSteps", 4000],
    ["setTrainVramPreset", ["low-vram"], "trainVramPreset", "low-vram"],
    ["setTrainVramPreset", ["tiny"], "trainVramPreset", "standard"],
    ["setUpscaleFactor", [4], "upscaleFactor", 4],
    ["setUpscaleFactor", [3], "upscaleFactor", 2],
    ["setSelectedVae", [""], "selectedVae", "auto"],
  ];
  it.each(cases)("%s(%j) gives %s %j", (action, args, field, expected) => {
    (store()[action] as (...a: unknown[]) => void)(...args);
    expect(store()[field]).toEqual(expected);
  });

  it("setSize floors and bounds each side", () => {
    store().setSize(10, 9000);
    expect([store().width, store().height]).toEqual([64, 4096]);
    store().setSize(800.9, Number.NaN);
    expect([store().width, store().height]).toEqual([800, 64]);
  });

  it("keeps n − 1 shot texts, reusing what was typed, and edits only shots that exist", () => {
    store().setVideoShotCount(3);
    store().setVideoShot(0, "a street");
    store().setVideoShot(1, "x".repeat(500));
    store().setVideoShot(2, "no such shot");
    expect(store().videoShots).toEqual(["a street", "x".repeat(400)]);
    store().setVideoShotCount(2);
    expect(store().videoShots).toEqual(["a street"]);
    store().setVideoShotCount(9);
    expect(store().videoShots).toEqual(["a street", "", ""]);
    store().setVideoShotCount(Number.NaN);
    expect(store().videoShots).toEqual([]);
  });

  it("captions only listed photos; a blank caption removes it", () => {
    store().addTrainImages([{ name: "a.jpg", url: "blob:a" }]);
    store().setTrainCaption("a.jpg", "on a\nbeach");
    store().setTrainCaption("b.jpg", "not here");
    expect(store().trainCaptions).toEqual({ "a.jpg": "on a beach" });
    store().setTrainCaption("a.jpg", "   ");
    expect(store().trainCaptions).toEqual({});
  });

  it("LoRA strengths: ignored unless finite, else bounded and rounded, and remembered for the next pick", () => {
    store().toggleLora("style.safetensors");
    expect(store().selectedLoras).toEqual([{ name: "style.safetensors", strength: 0.8 }]);
    store().setLoraStrengthFor("style.safetensors", Number.NaN);
    store().setLoraStrengthFor("style.safetensors", 12.3456);
    expect(store().selectedLoras[0].strength).toBe(10);
    store().setLoraStrengthFor("style.safetensors", 0.456);
    store().toggleLora("style.safetensors");
    expect(store().selectedLoras).toEqual([]);
    store().toggleLora("style.safetensors");
    expect(store().selectedLoras).toEqual([{ name: "style.safetensors", strength: 0.46 }]);
  });

  it.each([
    ["Qwen-Image-Lightning-turbo-8steps.safetensors", 1],
    ["z_image_turbo_4_step.safetensors", 1],
    ["turbo_style.safetensors", 0.8],
    ["sdxl_8steps_turbo.safetensors", 0.8],
  ])("a new LoRA %s starts at %d", (name, strength) => {
    store().toggleLora(name);
    expect(store().selectedLoras[0].strength).toBe(strength);
  });

  it("keepListedLoras drops what vanished, deselects a character whose file went, and changes nothing when all is listed", () => {
    store().toggleLora("a.safetensors");
    store().toggleLora("b.safetensors");
    store().setSelectedCharacter({ id: "local:char_zed_zimage.safetensors", name: "Zed", triggerWord: "zed", family: "zimage" });
    const before = store();
    store().keepListedLoras(["a.safetensors", "b.safetensors", "char_zed_zimage.safetensors"]);
    expect(store()).toBe(before);
    store().keepListedLoras(["a.safetensors"]);
    expect(store().selectedLoras.map((l) => l.name)).toEqual(["a.safetensors"]);
    expect(Object.keys(store().loraStrengths)).toEqual([]);
    expect(store().selectedCharacter).toBeNull();
  });

  it("setLoraListKey leaves the state alone when the list is unchanged", () => {
    store().setLoraListKey(["a", "b"]);
    const before = store();
    expect(before.loraListKey).toBe("a\nb");
    store().setLoraListKey(["a", "b"]);
    expect(store()).toBe(before);
  });

  it("run state: stopping returns the phase to idle, a missing progress text is empty", () => {
    store().setProgressPhase("sampling");
    store().setProgress(40, "Sampling step 4/10...");
    store().setProgress(50);
    expect(store().progressText).toBe("");
    store().setIsGenerating(false);
    expect(store().progressPhase).toBe("idle");
  });
});

describe("the defaults rule", () => {
  it.each([
    ["hidream_i1_full_fp8.safetensors", "hidream", { steps: 50, cfg: 5, sampler: "uni_pc", scheduler: "simple" }],
    ["hidream_i1_dev_fp8.safetensors", "hidream", { steps: 28, cfg: 1, sampler: "lcm", scheduler: "normal" }],
    ["hidream_i1_fast_fp8.safetensors", "hidream", { steps: 16, cfg: 1, sampler: "lcm", scheduler: "normal" }],
    ["sdxl_lightning_4step.safetensors", "sdxl", { steps: 4, cfg: 1, sampler: "dpmpp_2m", width: 1024 }],
    ["models/dreamshaper-turbo.safetensors", "unknown", { steps: 4, cfg: 1 }],
    ["turbovision_xl.safetensors", "sdxl", { steps: 25, cfg: 7 }],
    ["flux1-turbo-alpha.safetensors", "flux", { steps: 20, cfg: 1 }],
    ["lcm/realistic.safetensors", "sd15", { steps: 25, cfg: 7, width: 512 }],
    ["not-classified.safetensors", "nosuchtype", { steps: 20, cfg: 7, sampler: "euler", scheduler: "normal", width: 1024 }],
  ])("image defaults of %s (%s)", (name, type, expected) => {
    expect(imageDefaults(name, type)).toMatchObject(expected);
  });

  it("calls a checkpoint distilled only for SD 1.5, SDXL or unknown, by a whole word of its file name", () => {
    expect(distilledImageCheckpoint("a/b/hyper_sdxl.safetensors", "sdxl")).toBe(true);
    expect(distilledImageCheckpoint("lightning-x/base.safetensors", "sdxl")).toBe(false);
    expect(distilledImageCheckpoint("zimage_turbo.safetensors", "zimage")).toBe(false);
  });

  it.each([
    ["wan2.1_t2v_14B_fp16.safetensors", { steps: 25, cfg: 5, width: 848, height: 480, frames: 49, fps: 16 }],
    ["wan2.1_t2v_lightx2v_14B.safetensors", { steps: 6, cfg: 1, frames: 49 }],
    ["wan2.2-rapid-aio.safetensors", { steps: 6, cfg: 1 }],
    ["ltx-2.5-distilled.safetensors", { steps: 8, cfg: 1, width: 1280, height: 704, frames: 121, fps: 24 }],
  ])("video defaults of %s", (name, expected) => {
    expect(videoDefaults(name, "video")).toMatchObject(expected);
  });

  it("a Mac video entry overrides frames, fps and size, and steps when it has them", () => {
    const entry = { name: "MLX LTX", mlxVideo: { frames: 97, fps: 25, width: 704, height: 512 } };
    expect(videoDefaults("MLX LTX", "video", entry)).toMatchObject({ frames: 97, fps: 25, width: 704, height: 512, steps: 20 });
    expect(videoDefaults("MLX LTX", "video", { ...entry, mlxVideo: { ...entry.mlxVideo, steps: 30 } }).steps).toBe(30);
  });

  it("the quality ladder follows the lane's defaults; a distilled checkpoint fixes CFG only on the local lane", () => {
    expect(imageQualityLadder("sdxl_base.safetensors", "sdxl", "local")).toEqual({ Draft: { steps: 15 }, Standard: { steps: 25 }, High: { steps: 38 } });
    expect(imageQualityLadder("sdxl_turbo.safetensors", "sdxl", "local")).toEqual({
      Draft: { steps: 2, cfg: 1 },
      Standard: { steps: 4, cfg: 1 },
      High: { steps: 6, cfg: 1 },
    });
    expect(imageQualityLadder("sdxl_turbo.safetensors", "sdxl", "cloud").Standard).toEqual({ steps: 25 });
    store().setImageModel("sdxl_turbo.safetensors", "sdxl");
    store().setCfgScale(5);
    store().setImageQuality("High");
    expect([store().steps, store().cfgScale]).toEqual([6, 1]);
  });
});
