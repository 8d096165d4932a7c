import { existsSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { CREATE_PRESETS } from "../../cloud/presets";
import { cancelAllowed, createBlock, imagesPerRunLabel, imagesPerRunLimit, laneNote, modeInputsReady, promptPlaceholder, type CreateFacts } from "./composer_rules";
import { COMFY_NOTICE_KEY, comfySignature, corsNoticeVisible, useComfyNoticeStore } from "./comfy_notice";
import { COMFY_MISSING_TEXT, COMFY_REMOTE_TEXT, COMFY_STARTING_TEXT, COMFY_STOPPED_TEXT, comfyStatusText } from "./comfy_status_rules";
import { localModelLabel, modelTier, modelTypeLabel } from "./model_tiers";
import { generatedVoiceLabel, mmss } from "./ModeInputs";
import { presetPicture, quotedModels, singleModelPreset } from "./PresetsRail";
import { sourceInstruction, stageKind, type StageFacts } from "./stage_rules";

describe("stage precedence", () => {
  const idle: StageFacts = {
    busy: false,
    bundleCard: null,
    missingCapability: null,
    trainTab: false,
    needsSource: false,
    hasSource: false,
    hasResult: false,
  };
  it.each<[string, Partial<StageFacts>, string]>([
    ["a run beats a due setup card", { busy: true, bundleCard: "image" }, "progress"],
    ["the bundle card beats a missing node", { bundleCard: "video", missingCapability: "rmbg" }, "bundle-card"],
    ["a missing node beats the drop zone", { missingCapability: "rmbg", needsSource: true }, "capability-card"],
    ["the train tab beats the drop zone", { trainTab: true, needsSource: true }, "train-photos"],
    ["no source where one is needed", { needsSource: true }, "drop-zone"],
    ["a source without a newer result", { needsSource: true, hasSource: true }, "source"],
    ["a result newer than the source", { needsSource: true, hasSource: true, hasResult: true }, "result"],
    ["a result without a source mode", { hasResult: true }, "result"],
    ["nothing at all", {}, "empty"],
  ])("%s", (_name, facts, kind) => expect(stageKind({ ...idle, ...facts })).toBe(kind));
});

describe("source instructions", () => {
  const base = { listCount: 1, hasMask: false, cloudEditWithoutMask: false, needsMask: false, allowsMask: false, macLocalEdit: false };
  it.each<[string, Partial<typeof base> & { intent: string }, string]>([
    ["list cut-out", { intent: "removebg", listCount: 3 }, "Hit Create to cut out all 3 images."],
    ["list edit", { intent: "edit", listCount: 5 }, "Write your prompt below, then Create. All 5 images get the same edit."],
    ["erase without mask", { intent: "eraser" }, "Paint a mask over the object to remove, then hit Create."],
    ["erase with mask", { intent: "eraser", hasMask: true }, "Mask ready. Hit Create."],
    ["maskless cloud edit", { intent: "edit", cloudEditWithoutMask: true, allowsMask: true }, "Write the edit prompt below, then Create. This model needs no mask."],
    ["Mac edit", { intent: "edit", macLocalEdit: true, allowsMask: true }, "Paint an area to change just that, or leave the mask empty to edit the whole image. Write your prompt below, then Create."],
    ["animate", { intent: "animate" }, "Describe the motion below, then Create."],
  ])("%s", (_name, facts, text) => expect(sourceInstruction({ ...base, ...facts })).toBe(text));
});

describe("the Create button", () => {
  const ready: CreateFacts = {
    intent: "image",
    backend: "local",
    isMac: false,
    macSetupMissing: false,
    setupBlocks: false,
    prompt: "a fox",
    usingCharacter: false,
    hasSource: false,
    chainStart: false,
    hasMask: false,
    cloudEditNeedsMask: false,
    modeInputsReady: true,
    hasUpscaleModel: true,
    creditsCover: true,
  };
  it.each<[string, Partial<CreateFacts>, boolean, string]>([
    ["image with a prompt", {}, true, ""],
    ["image with a blank prompt", { prompt: "  " }, false, ""],
    ["a setup still to run", { setupBlocks: true }, false, "Set this up first: Download & install, above."],
    ["animate without a start image", { intent: "animate" }, false, "Add a start image first."],
    ["edit without an image", { intent: "edit" }, false, "Add an image first."],
    ["erase without a mask", { intent: "eraser", hasSource: true, prompt: "" }, false, ""],
    ["erase with a mask", { intent: "eraser", hasSource: true, hasMask: true, prompt: "" }, true, ""],
    ["local enhance without an upscale model", { intent: "upscale", hasSource: true, hasUpscaleModel: false }, false, "Get the upscale model first: Download & install, above."],
    ["local motion runs without a prompt", { intent: "motion", prompt: "" }, true, ""],
    ["cloud edit that needs a mask", { intent: "edit", backend: "cloud", hasSource: true, cloudEditNeedsMask: true }, false, ""],
    ["cloud run the credits do not cover", { backend: "cloud", creditsCover: false }, false, ""],
  ])("%s", (_name, facts, enabled, title) => expect(createBlock({ ...ready, ...facts })).toEqual({ enabled, title }));

  it("takes the mode's own inputs", () => {
    const base = {
      backend: "local" as const,
      isMac: false,
      characterTab: "train" as const,
      trainPhotos: 3,
      hasCharacter: false,
      hasSource: true,
      hasVoice: false,
      hasGeneratedVoice: true,
      hasClip: false,
      talkingPartReady: false,
      hasCloudClip: false,
    };
    expect(modeInputsReady({ ...base, intent: "character" })).toBe(false);
    expect(modeInputsReady({ ...base, intent: "character", trainPhotos: 4 })).toBe(true);
    expect(modeInputsReady({ ...base, intent: "lipsync" })).toBe(false);
    expect(modeInputsReady({ ...base, intent: "lipsync", backend: "cloud" })).toBe(true);
    expect(modeInputsReady({ ...base, intent: "lipsync", hasVoice: true, isMac: true })).toBe(false);
    expect(modeInputsReady({ ...base, intent: "extend", backend: "cloud" })).toBe(false);
    expect(modeInputsReady({ ...base, intent: "motion" })).toBe(false);
  });

  it.each([
    [null, 10, true],
    [1000, 1399, false],
    [1000, 1400, true],
  ])("a cancel pressed at %s after Create at %s is taken: %s", (pressed, now, taken) => expect(cancelAllowed(pressed, now)).toBe(taken));
});

describe("composer texts", () => {
  it.each([
    ["image", "local", 8],
    ["edit", "local", 1],
    ["edit", "cloud", 4],
    ["video", "local", 1],
  ] as const)("%s on the %s lane takes up to %i images per run", (intent, lane, n) => expect(imagesPerRunLimit(intent, lane, false)).toBe(n));

  it("labels images per run", () => {
    expect(imagesPerRunLabel(1)).toBe("1 image per run");
    expect(imagesPerRunLabel(3, 1200)).toBe("3 images per run, 1,200 credits in all");
  });

  it("names the lane note and placeholder by mode and lane", () => {
    const note = { backend: "local" as const, isMac: false, characterTab: "train" as const, trainPhotoLimit: 30 };
    expect(laneNote({ ...note, intent: "character" })).toBe("Add 4 to 30 photos of one person or character above, pick a trigger word, then hit Create to train.");
    expect(laneNote({ ...note, intent: "motion", backend: "cloud" })).toBe(
      "No prompt needed. Add a character image and a driving dance/pose video above, then hit Create.",
    );
    expect(laneNote({ ...note, intent: "image" })).toBe("");
    const place = { backend: "local" as const, isMac: false, characterUse: false, editNeedsMask: false };
    expect(promptPlaceholder({ ...place, intent: "image" })).toBe("Describe your image…");
    expect(promptPlaceholder({ ...place, intent: "edit", editNeedsMask: true })).toBe("Describe the new look. Paint an area first to tell it what to change…");
    expect(promptPlaceholder({ ...place, intent: "character", characterUse: true })).toBe("Describe the scene for your character…");
  });
});

describe("local model picker", () => {
  it.each([
    ["zimage", "z_image_turbo.safetensors", "best"],
    ["wan", "wan2.2_t2v_14B.safetensors", "standard"],
    ["wan", "wan2.1_t2v_1.3B.safetensors", "older"],
    ["ace", "ace_step_v1_3.5b.safetensors", "standard"],
    ["ace", "ace-step-1.5-turbo.safetensors", "best"],
    ["ace", "acestep_v1_5_xl.safetensors", "best"],
    ["ace", "ace_step_1.5/ace-step-v1.safetensors", "standard"],
    ["sdxl", "juggernaut.safetensors", "older"],
    ["chroma", "chroma.safetensors", "standard"],
  ])("%s %s is %s", (type, file, tier) => expect(modelTier(type, file)).toBe(tier));

  it("labels files the catalogue does not know by their name", () => {
    expect(localModelLabel("my_own_model.safetensors")).toBe("my own model");
    expect(localModelLabel("sub/other_model.gguf")).toBe("other model");
    expect(modelTypeLabel("qwenimage")).toBe("Qwen Image 2.1");
    expect(modelTypeLabel("something-new")).toBe("Model");
  });
});

describe("ComfyUI status line", () => {
  it.each([
    [{ running: true }, ""],
    [{ starting: true }, COMFY_STARTING_TEXT],
    [{ found: true, complete: true, host: "127.0.0.1" }, COMFY_STOPPED_TEXT],
    [{ found: true, complete: false }, COMFY_MISSING_TEXT],
    [{ found: true, complete: true, host: "gpu-box.lan", isLocal: false }, COMFY_REMOTE_TEXT],
    [null, COMFY_MISSING_TEXT],
  ])("%j → %s", (answer, text) => expect(comfyStatusText(answer)).toBe(text));
});

describe("CORS notice memory", () => {
  beforeEach(() => {
    localStorage.clear();
    useComfyNoticeStore.getState().reload();
  });

  it("comes back when ComfyUI reports another version", () => {
    const before = comfySignature("", 8188, "0.19.1");
    expect(before).toBe("localhost:8188|0.19.1");
    useComfyNoticeStore.getState().dismiss(before);
    const stored = useComfyNoticeStore.getState().corsNoticeDismissedFor;
    expect(corsNoticeVisible(stored, before)).toBe(false);
    expect(corsNoticeVisible(stored, comfySignature("localhost", 8188, "0.20.0"))).toBe(true);
    expect(JSON.parse(localStorage.getItem(COMFY_NOTICE_KEY) ?? "")).toEqual({ corsNoticeDismissedFor: before });
  });

  it("keeps a dismissal made before the signature was known and adopts the signature", () => {
    useComfyNoticeStore.getState().dismiss(null);
    expect(corsNoticeVisible(useComfyNoticeStore.getState().corsNoticeDismissedFor, null)).toBe(false);
    const signature = comfySignature("localhost", 8190, null);
    useComfyNoticeStore.getState().adopt(signature);
    expect(useComfyNoticeStore.getState().corsNoticeDismissedFor).toBe("localhost:8190|unknown");
    useComfyNoticeStore.getState().adopt("other:1|x");
    expect(useComfyNoticeStore.getState().corsNoticeDismissedFor).toBe(signature);
  });

  it.each(["not json", '"pending', "[1,2]", '{"corsNoticeDismissedFor":5}'])("a stored value %s counts as not set", (raw) => {
    localStorage.setItem(COMFY_NOTICE_KEY, raw);
    useComfyNoticeStore.getState().reload();
    expect(useComfyNoticeStore.getState().corsNoticeDismissedFor).toBeNull();
  });
});

describe("mode inputs and presets", () => {
  it("writes lengths as m:ss and labels earlier cloud voices", () => {
    expect([mmss(0), mmss(65), mmss(240), mmss(59.6)]).toEqual(["0:00", "1:05", "4:00", "1:00"]);
    expect(generatedVoiceLabel({ prompt: "  " })).toBe("Generated audio");
    expect(generatedVoiceLabel({ prompt: "x".repeat(50) })).toBe("x".repeat(40));
  });

  it("offers only quoted studio models as single presets", () => {
    const models = [
      { id: "minimax-h3-t2v", label: "MiniMax H3", kind: "video" as const, quote_required: true },
      { id: "minimax-h3-t2v-unknown", label: "Not a studio model", kind: "video" as const, quote_required: true },
      { id: "flux-dev", label: "Flux", kind: "image" as const },
    ];
    const quoted = quotedModels(models);
    expect(quoted.map((model) => model.id)).toEqual(["minimax-h3-t2v"]);
    const preset = singleModelPreset(quoted[0]);
    expect(preset).toMatchObject({ title: "MiniMax H3", summary: "Configure your generation below.", steps: [{ model: "minimax-h3-t2v", op: "studio" }] });
    expect(presetPicture("spicy-character")).toBe("/create-presets/spicy-character.webp?v=2");
  });

  it("ships a picture for every built-in preset (scripts/draw_preset_pictures.ts draws them)", () => {
    const publicDir = join(__dirname, "..", "..", "..", "public");
    const missing = CREATE_PRESETS.map((preset) => presetPicture(preset.id).split("?")[0]).filter((path) => !existsSync(join(publicDir, path)));
    expect(missing).toEqual([]);
  });
});
