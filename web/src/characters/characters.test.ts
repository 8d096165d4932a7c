import { describe, expect, it } from "vitest";
import {
  MASK_TEXT,
  NO_VIDEO_MODEL_TEXT,
  characterCompatibilityText,
  characterLoraFile,
  characterPlan,
  characterStartPrompt,
  characterStartSize,
  isCharacterLora,
  textOnlyVideoText,
  videoLaneEmpty,
  withCharacterLora,
  withTriggerWord,
  withoutCharacterLoras,
  type CharacterPlanInput,
} from ".";

const FILE = "char_mira_zimage.safetensors";
const mira = { id: `local:${FILE}`, name: "Mira", triggerWord: "mira" };
const base: CharacterPlanInput = {
  character: mira,
  intent: "image",
  hasMask: false,
  imageModelType: "zimage",
  baseInstalled: true,
  hasSource: false,
  videoLaneEmpty: false,
  videoModel: "wan2.2_ti2v_5B_fp16.safetensors",
};

describe("characterPlan", () => {
  it.each<[string, Partial<CharacterPlanInput>, unknown]>([
    ["no character", { character: null }, { kind: "none" }],
    ["a cloud character", { character: { id: "c_123", name: "Cloud", triggerWord: "x" } }, { kind: "none" }],
    ["image", {}, { kind: "image", file: FILE }],
    ["edit without a mask", { intent: "edit" }, { kind: "image", file: FILE }],
    ["edit with a mask", { intent: "edit", hasMask: true }, { kind: "error", message: MASK_TEXT }],
    ["another family", { imageModelType: "sdxl" }, { kind: "error", message: "This character was trained for Z Image. Pick a Z Image model to use it." }],
    [
      "another family, base missing",
      { imageModelType: "flux", baseInstalled: false },
      { kind: "error", message: "This character was trained for Z Image, and no Z Image model is installed. Get one in the Model Manager to use it." },
    ],
    ["a source image wins", { intent: "animate", hasSource: true, videoLaneEmpty: true }, { kind: "source-wins" }],
    ["an empty lane", { intent: "lipsync", videoLaneEmpty: true }, { kind: "error", message: NO_VIDEO_MODEL_TEXT }],
    ["a text-only model", { intent: "video", videoModel: "wan2.1_t2v_1.3B_fp16.safetensors" }, { kind: "error", message: textOnlyVideoText("wan2.1_t2v_1.3B_fp16.safetensors") }],
    ["a start-image model", { intent: "video" }, { kind: "chain", file: FILE }],
    ["motion", { intent: "motion", videoModel: "wan2.1_t2v_1.3B_fp16.safetensors" }, { kind: "chain", file: FILE }],
    ["another intent", { intent: "music" }, { kind: "none" }],
  ])("%s", (_case, change, plan) => expect(characterPlan({ ...base, ...change })).toEqual(plan));
});

it.each([
  ["video", { video: [{ name: "wan2.1_vace_1.3B_module.safetensors" }], lipsync: [], motion: [] }, true],
  ["video", { video: [{ name: "wan2.1_t2v_1.3B_fp16.safetensors" }], lipsync: [], motion: [] }, false],
  ["animate", { video: [{ name: "wan2.1_t2v_1.3B_fp16.safetensors" }], lipsync: [], motion: [] }, true],
  ["lipsync", { video: [{ name: "x_i2v.safetensors" }], lipsync: [], motion: [] }, true],
  ["motion", { video: [], lipsync: [], motion: [{ name: "Wan2.2-Animate-14B-Q4_K_M.gguf" }] }, false],
  ["image", { video: [], lipsync: [], motion: [] }, false],
])("videoLaneEmpty(%s)", (intent, lanes, empty) => expect(videoLaneEmpty(intent, lanes)).toBe(empty));

describe("the chain's first step", () => {
  it.each([
    ["image", "on a beach", "mira, on a beach"],
    ["video", "Mira waves at the camera", "Mira waves at the camera"],
    ["video", "", "mira"],
    ["lipsync", "ignored", "mira, portrait photo, head and shoulders, facing the camera, mouth closed, soft light, plain background"],
    ["motion", "ignored", "mira, full body photo, standing, facing the camera, arms relaxed, plain background"],
  ])("%s with %j", (intent, prompt, start) => expect(characterStartPrompt(intent, prompt, mira)).toBe(start));

  it("a trigger word inside another word is not already there", () => {
    expect(withTriggerWord("miranda smiles", mira)).toBe("mira, miranda smiles");
  });

  it.each([
    [768, 1344, 592, 1024],
    [1920, 1080, 1024, 576],
    [0, -5, 1024, 1024],
    [4000, 500, 1024, 256],
  ])("%i × %i → %i × %i", (w, h, width, height) => expect(characterStartSize(w, h)).toEqual({ width, height }));
});

describe("LoRA lists and files", () => {
  const style = { name: "pixel-art-xl.safetensors", strength: 0.8 };
  const other = { name: "chars/Char_Bob_ZIMAGE.safetensors", strength: 1 };
  const old = { name: FILE, strength: 0.6 };

  it("keep one character LoRA: the style stays, other characters go, an existing entry keeps its strength", () => {
    expect(withCharacterLora([other, style, { name: "char_eve_zimage.safetensors", strength: 1 }], FILE, 0.9)).toEqual([style, { name: FILE, strength: 0.9 }]);
    expect(withCharacterLora([old, style], FILE, 0.9)).toEqual([style, old]);
    expect(withoutCharacterLoras([other, style, old])).toEqual([style]);
  });

  it("recognise local characters and the trainer's naming", () => {
    expect([isCharacterLora(other.name), isCharacterLora("character_sheet.safetensors")]).toEqual([true, false]);
    expect([characterLoraFile({ id: `mlx:${FILE}` }), characterLoraFile({ id: "cloud-1" })]).toEqual([FILE, null]);
    expect(characterCompatibilityText(FILE, "zimage", false)).toBeNull();
  });
});
