import { describe, expect, it } from "vitest";
import { frameRule, snapFrames } from "../create_store";
import { typeRow } from "../store/defaults";
import { initialFields } from "../store/fields";
import { activeLoraCount, loraHeader, loraRows, loraStatus, macLoraRefusal, refusalShown } from "./lora_rules";
import { clampStrength, parseStrength, parseTyped, snapOnLeave, stepStrength } from "./number_rules";
import { panelSections, qwenEncoderVariants, quickRowHidden, selectedEncoder, type PanelState } from "./panel_rules";
import {
  aspectSize,
  cloudLengthRepair,
  localFramesLabel,
  nearestAspect,
  nearestQualityLevel,
  ratioSize,
  selectedCloudLength,
  selectedVideoFactor,
  videoSizeOptions,
  videoStepsMax,
} from "./size_math";

describe("image sizes", () => {
  it.each([
    ["16:9", 16 / 9, "sdxl", { width: 1024, height: 576 }],
    ["3:4", 3 / 4, "sdxl", { width: 768, height: 1024 }],
    ["1:1", 1, "unknown", { width: 1024, height: 1024 }],
    ["4:3 on sd15", 4 / 3, "sd15", { width: 512, height: 384 }],
    ["16:9 on a 1328 model", 16 / 9, "qwenimage1", { width: 1328, height: 768 }],
  ])("quick aspect %s", (_name, ratio, type, size) => {
    expect(aspectSize(ratio, type)).toEqual(size);
  });

  it.each([
    [1024, 1024, "1:1"],
    [1024, 576, "16:9"],
    [768, 1024, "3:4"],
    [1152, 896, "4:3"],
    // 7:6 is as near to 1:1 as to 4:3 by a hair; the first in order wins a tie only when equal
    [1000, 1000, "1:1"],
  ])("%i×%i selects %s", (w, h, label) => {
    expect(nearestAspect(w, h)).toBe(label);
  });

  it.each([
    [1000, 1000, 16, 9, { width: 1328, height: 752 }],
    [1024, 1024, 1, 1, { width: 1024, height: 1024 }],
    [4096, 4096, 16, 9, { width: 4096, height: 3072 }],
    [64, 64, 9, 16, { width: 64, height: 80 }],
  ])("panel ratio on %i×%i at %i:%i keeps the area", (w, h, a, b, size) => {
    expect(ratioSize(w, h, a, b)).toEqual(size);
  });

  it("picks the quality level nearest to the steps, the first on a tie", () => {
    // sdxl: Draft 15, Standard 25, High 38
    expect(nearestQualityLevel(25, "juggernaut.safetensors", "sdxl", "local")).toBe("Standard");
    expect(nearestQualityLevel(20, "juggernaut.safetensors", "sdxl", "local")).toBe("Draft");
    expect(nearestQualityLevel(60, "juggernaut.safetensors", "sdxl", "local")).toBe("High");
  });
});

describe("video quick parameters", () => {
  it("offers 320p, 480p and 720p for Wan and sets 1280×720 for the last", () => {
    const options = videoSizeOptions(typeRow("wan"));
    expect(options.map((o) => o.label)).toEqual(["320p", "480p", "720p"]);
    expect(options[2]).toMatchObject({ width: 1280, height: 720 });
  });

  it("keeps a portrait row portrait and falls back to 832×480 for an empty row", () => {
    expect(videoSizeOptions({ width: 480, height: 832 })[1]).toMatchObject({ width: 480, height: 832 });
    expect(videoSizeOptions({ width: 0, height: 0 })[1]).toMatchObject({ width: 832, height: 480 });
  });

  it("selects the factor strictly nearest, starting from 1", () => {
    const wan = typeRow("wan");
    expect(selectedVideoFactor(wan, 1280, 720)).toBe(1.5);
    expect(selectedVideoFactor(wan, 560, 320)).toBe(0.66);
    // exactly between 1 and 1.5: 1 stays
    expect(selectedVideoFactor(wan, 1000, 600)).toBe(1);
  });

  it("tops the steps at max(40, 1.5 × the row's steps)", () => {
    expect(videoStepsMax({ steps: 20 })).toBe(40);
    expect(videoStepsMax({ steps: 50 })).toBe(75);
    expect(videoStepsMax({})).toBe(40);
  });

  it("shows LTX 2.5 frames from 9 to 257 by 8, a stored 100 as 97", () => {
    const rule = frameRule("ltx25");
    expect(snapFrames(100, rule)).toBe(97);
    expect(snapFrames(9, rule)).toBe(9);
    expect(snapFrames(300, rule)).toBe(257);
  });

  it("labels local frames with seconds, 16 fps when none", () => {
    expect(localFramesLabel(49, 16)).toBe("49f · 3.1s");
    expect(localFramesLabel(81, 0)).toBe("81f · 5.1s");
  });

  it("puts 24 frames at 8 fps onto the first cloud length: 80 at 16", () => {
    expect(selectedCloudLength([5, 10], 24, 8)).toBe(5);
    expect(cloudLengthRepair([5, 10], 24, 8)).toEqual({ cloudFrames: 80, cloudFps: 16 });
    expect(cloudLengthRepair([5, 10], 160, 16)).toBeNull();
    expect(selectedCloudLength([5, 10], 160, 16)).toBe(10);
  });
});

describe("typed numbers", () => {
  it.each([
    ["1,25", 1.25],
    ["12", 10],
    ["-12.5", -10],
    [" 0.333 ", 0.33],
    ["+.5", 0.5],
    ["abc", null],
    ["1e2", null],
    ["1,2,3", null],
    ["", null],
  ])("strength %j → %s", (text, value) => {
    expect(parseStrength(text)).toBe(value);
  });

  it("steps the strength by 0.05 within -10..10", () => {
    expect(stepStrength(1, 1)).toBe(1.05);
    expect(stepStrength(0.1, -1)).toBe(0.05);
    expect(stepStrength(10, 1)).toBe(10);
    expect(clampStrength(0.3 + 0.6)).toBe(0.9);
  });

  it("takes any number while typing and snaps on leaving", () => {
    expect(parseTyped("1e3")).toBe(1000);
    expect(parseTyped("12px")).toBeNull();
    expect(snapOnLeave(1000, { min: 64, max: 4096, step: 64 })).toBe(1024);
    expect(snapOnLeave(9000, { min: 64, max: 4096, step: 64 })).toBe(4096);
    expect(snapOnLeave(3, { min: 64, max: 4096, step: 64 })).toBe(64);
    expect(snapOnLeave(-7, { min: -1 })).toBe(-1);
    expect(snapOnLeave(0.32, { min: 0.05, max: 1, step: 0.05 })).toBe(0.3);
  });
});

describe("the LoRA stack", () => {
  const families = new Map([
    ["flux_style.safetensors", { family: "flux", familyLabel: "FLUX", catalogName: "Flux Style" }],
    ["sdxl_detail.safetensors", { family: "sdxl", familyLabel: "SDXL", catalogName: "SDXL Detail" }],
  ]);
  const listed = ["flux_style.safetensors", "sdxl_detail.safetensors", "mine.safetensors", "char_anna_zimage.safetensors"];

  it("offers what fits, hides catalogued LoRAs of other models unless selected", () => {
    const rows = loraRows(listed, [{ name: "flux_style.safetensors", strength: 0.8 }], "sdxl", families);
    expect(rows.map((r) => [r.label, r.fits, loraStatus(r)])).toEqual([
      ["Flux Style", false, "FLUX only"],
      ["SDXL Detail", true, "off"],
      ["mine", true, "off"],
      ["char_anna_zimage", false, "Z-Image only"],
    ]);
    expect(activeLoraCount(listed, [{ name: "flux_style.safetensors", strength: 0.8 }], "sdxl", families)).toBe(0);
  });

  it("lets catalogued LoRAs fit an unknown model type, but not a character of another family", () => {
    const rows = loraRows(listed, [], "unknown", families);
    expect(rows.map((r) => [r.label, r.fits])).toEqual([
      ["Flux Style", true],
      ["SDXL Detail", true],
      ["mine", true],
      ["char_anna_zimage", false],
    ]);
    expect(loraRows(["char_anna_zimage.safetensors"], [], "zimage", families)[0]!.fits).toBe(true);
  });

  it("counts selected LoRAs that exist and fit in the header", () => {
    const picks = [
      { name: "sdxl_detail.safetensors", strength: 1 },
      { name: "mine.safetensors", strength: 1 },
      { name: "gone.safetensors", strength: 1 },
    ];
    expect(loraHeader(activeLoraCount(listed, picks, "sdxl", families))).toBe("LoRA stack · 2 active");
    expect(loraHeader(0)).toBe("LoRA stack");
  });

  it.each([
    ["unreadable", "ltx", "not readable"],
    ["kohya", "qwen-image", "Kohya format"],
    ["other", "qwen-image", "not a plain LoRA"],
    ["kohya", "ltx", "Kohya format"],
    ["other", "wan", "not a plain LoRA"],
    ["kohya", "wan", null],
    ["peft", "qwen-image", null],
  ] as const)("a %s file on a Mac %s model → %s", (keys, model, label) => {
    expect(macLoraRefusal(keys, model)?.label ?? null).toBe(label);
  });

  it("says a selected refused LoRA is on and how to turn it off", () => {
    const refusal = macLoraRefusal("unreadable", "other")!;
    expect(refusalShown(refusal, true)).toEqual({
      status: "on, not readable",
      tooltip: "Not a readable safetensors file. It may be an incomplete download. Click to turn it off.",
    });
  });
});

describe("what the panel shows", () => {
  const state = (patch: Partial<PanelState>): PanelState => ({ ...initialFields(), ...patch, intent: "image" }) as PanelState;
  const local = { mac: false };

  it("shows the local image lane's full set", () => {
    const s = panelSections(state({ imageModel: "qwen.safetensors", imageModelType: "qwenimage" }), local);
    expect(s).toMatchObject({ quality: true, steps: true, cfg: true, size: true, nativeHires: true, transparent: true, batch: true, expert: true, samplers: true, loraStack: true, vae: true, workflow: true, maskFeather: false, denoise: null });
  });

  it("shows frames and the video LoRA stack only for the listed video types", () => {
    const wan = panelSections(state({ mode: "video", videoModel: "wan2.1_t2v_1.3B.safetensors" }), local);
    expect(wan).toMatchObject({ frames: true, batch: false, vae: false, loraStack: true, cfgLabel: "Guidance", videoPresets: true });
    const svd = panelSections(state({ mode: "video", videoModel: "svd_xt.safetensors" }), local);
    expect(svd.loraStack).toBe(false);
  });

  it("shows edit controls: denoise and the mask feather", () => {
    const s = panelSections(state({ imageSubMode: "img2img", imageModel: "x.safetensors" }), local);
    expect(s).toMatchObject({ denoise: "Denoise (raw)", maskFeather: true, nativeHires: false });
  });

  it("hides the expert section for music and with an imported Motion Control workflow", () => {
    expect(panelSections(state({ cloudOp: "music" }), local).expert).toBe(false);
    const motion = panelSections(state({ mode: "video", cloudOp: "motion", localOpModel: "wan_animate.safetensors" }), { mac: false, motionWorkflow: true });
    expect(motion).toMatchObject({ expert: false, quality: false, frames: false });
  });

  it("keeps the cloud lane to expert for Edit only, without samplers or LoRAs", () => {
    const edit = panelSections(state({ backend: "cloud", imageSubMode: "img2img" }), local);
    expect(edit).toMatchObject({ expert: true, samplers: false, loraStack: false, maskFeather: false, batch: false, workflow: false });
    expect(panelSections(state({ backend: "cloud" }), local).expert).toBe(false);
  });

  it("hides the quick row on the character train tab and for cloud-only operations", () => {
    expect(quickRowHidden(state({ cloudOp: "character", characterTab: "train" }))).toBe(true);
    expect(quickRowHidden(state({ backend: "cloud", cloudOp: "music" }))).toBe(true);
    expect(quickRowHidden(state({}))).toBe(false);
  });
});

describe("the Qwen3-VL text encoder", () => {
  it("finds both variants by name, with any separators", () => {
    const variants = qwenEncoderVariants(["clip_l.safetensors", "Qwen3_VL_8B_fp8.safetensors", "qwen3vl8b-heretic.safetensors"]);
    expect(variants).toEqual({ official: "Qwen3_VL_8B_fp8.safetensors", unfiltered: "qwen3vl8b-heretic.safetensors" });
    expect(qwenEncoderVariants(["qwen3-vl-8b-abliterated.gguf"])).toEqual({ unfiltered: "qwen3-vl-8b-abliterated.gguf" });
  });

  it("selects the stored variant when present, else the first present", () => {
    expect(selectedEncoder("unfiltered", { official: "a", unfiltered: "b" })).toBe("unfiltered");
    expect(selectedEncoder("auto", { official: "a", unfiltered: "b" })).toBe("official");
    expect(selectedEncoder("official", { unfiltered: "b" })).toBe("unfiltered");
  });
});
