import { describe, expect, it } from "vitest";
import type { ModelCapabilities } from "../../comfy/models";
import {
  clampOrReject,
  enumReject,
  isFullFigurePrompt,
  portraitSize,
  resolveClip,
  resolveI2VResolution,
  resolveModelName,
  resolveTunables,
  videoFrameReject,
} from "./limits";

const models = (...names: string[]) => names.map((name) => ({ name }));

function caps(extra: Partial<ModelCapabilities> = {}): ModelCapabilities {
  return { modelType: "sdxl", usesKSampler: false, discoveryErrors: [], availableSamplers: [], availableSchedulers: [], ...extra };
}

describe("resolveModelName", () => {
  it.each([
    ["containment picks the first installed match", "flux", ["sdxl_base.safetensors", "flux1-schnell-fp8.safetensors"], "flux1-schnell-fp8.safetensors"],
    ["an exact name wins over an earlier containing one", "sdxl", ["sdxl_turbo.safetensors", "SDXL.ckpt"], "SDXL.ckpt"],
    ["a request that contains the whole name", "juggernaut xl v9 please", ["juggernautxl.safetensors", "flux.gguf"], "juggernautxl.safetensors"],
    ["names under 3 characters are not matched by containment", "the sd model", ["sd.safetensors"], null],
    ["the word score takes the model sharing most words", "wan video 2.1 t2v", ["hunyuan_video.safetensors", "wan2.1_t2v_video.safetensors"], "wan2.1_t2v_video.safetensors"],
    ["no shared word", "pixel art", ["flux1-dev.safetensors"], null],
    ["an empty request", "  ", ["flux1-dev.safetensors"], null],
    ["punctuation only", "--", ["flux1-dev.safetensors"], null],
  ])("%s", (_, name, installed, expected) => {
    expect(resolveModelName(name, models(...installed))).toBe(expected);
  });

  it("answers null without installed models", () => {
    expect(resolveModelName("flux", [])).toBeNull();
  });
});

describe("sampling limits", () => {
  it("holds steps and cfg without capabilities and refuses outside a stated range", () => {
    const defaults = { steps: 25, cfg: 7, sampler: "euler", scheduler: "normal" };
    expect(resolveTunables({ steps: 0 }, null, defaults)).toMatchObject({ steps: 1, reject: null });
    expect(resolveTunables({ steps: 20000, cfg: 500 }, null, defaults)).toMatchObject({ steps: 10000, cfg: 100 });
    expect(resolveTunables({ steps: "ten", cfg_scale: 4, sampler_name: "dpmpp_2m" }, null, defaults)).toEqual({
      steps: 25,
      cfg: 4,
      sampler: "dpmpp_2m",
      scheduler: "normal",
      reject: null,
    });
    expect(resolveTunables({ steps: 0 }, caps({ stepsRange: { min: 1, max: 100 } }), defaults).reject).toBe(
      "steps 0 is below this model's minimum 1. Increase it.",
    );
    expect(resolveTunables({ cfg: 40 }, caps({ cfgRange: { min: 0, max: 30 } }), defaults).reject).toBe(
      "cfg 40 exceeds this model's maximum 30 (from its ComfyUI capabilities). Lower it to ≤30, or install a model that supports a higher cfg.",
    );
  });

  it("checks samplers and schedulers only for KSampler models", () => {
    const defaults = { steps: 25, cfg: 7, sampler: "euler", scheduler: "normal" };
    const lists = { availableSamplers: ["euler", "dpmpp_2m"], availableSchedulers: ["normal", "karras"] };
    expect(resolveTunables({ sampler: "lcm" }, caps(lists), defaults).reject).toBeNull();
    expect(resolveTunables({ scheduler: "beta" }, caps({ ...lists, usesKSampler: true }), defaults).reject).toBe(
      'scheduler "beta" is not available on this model. Available: normal, karras.',
    );
  });

  it.each([
    [undefined, { min: 1, max: 10 }, null],
    [5, undefined, null],
    [5, { min: 1, max: 10 }, null],
    [1, { min: 1, max: 10 }, null],
    [11, { min: 1, max: 10 }, "frames 11 exceeds this model's maximum 10 (from its ComfyUI capabilities). Lower it to ≤10, or install a model that supports a higher frames."],
  ])("clampOrReject(%s, %j)", (value, range, expected) => {
    expect(clampOrReject("frames", value, range)).toBe(expected);
  });

  it.each([
    [undefined, ["euler"], null],
    ["lcm", undefined, null],
    ["lcm", [], null],
    ["euler", ["euler"], null],
    ["lcm", ["euler", "ddim"], 'sampler "lcm" is not available on this model. Available: euler, ddim.'],
  ])("enumReject(%s, %j)", (value, allowed, expected) => {
    expect(enumReject("sampler", value, allowed)).toBe(expected);
  });
});

describe("clip length", () => {
  it.each([
    ["10 s at 24 fps cut by a 169-frame limit slows to 17 fps", { seconds: 10, fps: 24 }, 169, { frames: 169, fps: 17 }],
    ["a clip within the limit keeps its rate", { seconds: 2, fps: 24 }, 169, { frames: 48, fps: 24 }],
    ["frames without seconds", { frames: 60.4 }, 169, { frames: 60, fps: 24 }],
    ["defaults", {}, 169, { frames: 121, fps: 24 }],
    ["seconds that are not a number", { seconds: "ten" }, 169, { frames: 121, fps: 24 }],
    ["fps held to 60 and seconds to 60", { seconds: 90, fps: 200 }, 10000, { frames: 3600, fps: 60 }],
    ["a very low limit keeps the rate at 4 at least", { seconds: 20, fps: 24 }, 25, { frames: 25, fps: 4 }],
  ])("%s", (_, args, maxFrames, expected) => {
    expect(resolveClip(args, { defFps: 24, defFrames: 121, maxFrames })).toEqual(expected);
  });

  it("refuses what the model cannot make, in order", () => {
    const model = "wan2.2_ti2v_5B.safetensors";
    expect(videoFrameReject(model, { seconds: 30 }, null)).toBeNull();
    expect(videoFrameReject(model, { seconds: 12.6 }, caps({ maxSeconds: 12 }))).toBe(
      "Cannot generate: wan2.2_ti2v_5B.safetensors can make at most 12s of video (you asked for 12.6s). Shorten it, or install a model that makes longer clips.",
    );
    expect(videoFrameReject(model, { seconds: 12.4 }, caps({ maxSeconds: 12 }))).toBeNull();
    expect(videoFrameReject(model, { frames: 200 }, caps({ frameRange: { min: 1, max: 121 } }))).toBe(
      "Cannot generate: wan2.2_ti2v_5B.safetensors supports at most 121 frames (you requested 200). Lower the frame count, or install a model that makes longer clips (e.g. FramePack or Wan).",
    );
    expect(videoFrameReject(model, { seconds: 31 }, caps({ frameRange: { min: 1, max: 121 } }))).toBe(
      "Cannot generate: wan2.2_ti2v_5B.safetensors can make at most ~30s (121 frames). You asked for 31s. Shorten it, or install a model that makes longer clips (e.g. FramePack or Wan).",
    );
    expect(videoFrameReject(model, { seconds: 30.5 }, caps({ frameRange: { min: 1, max: 121 } }))).toBeNull();
  });
});

describe("sizes", () => {
  it.each([
    ["svd", 1920, 1080, { width: 1024, height: 576 }],
    ["svd", 1000, 1050, { width: 1024, height: 576 }],
    ["svd", 1080, 1920, { width: 576, height: 1024 }],
    ["svd", 0, 0, { width: 1024, height: 576 }],
    ["ltx25", 1920, 1080, { width: 1280, height: 704 }],
    ["ltx25", 100, 4000, { width: 256, height: 6016 }],
    ["ltx25", NaN, 10, { width: 1280, height: 704 }],
    ["minimaxh3", 1920, 1080, { width: 1344, height: 768 }],
    ["minimaxh3", 1080, 1920, { width: 768, height: 1344 }],
    ["minimaxh3", 800, 800, { width: 768, height: 768 }],
    ["minimaxh3", 0, 5, { width: 1344, height: 768 }],
    ["wan22", 1920, 1080, { width: 1024, height: 576 }],
    ["wan22", 640, 480, { width: 640, height: 480 }],
    ["wan22", -1, 480, { width: 1024, height: 576 }],
    ["framepack", 1920, 1080, { width: 768, height: 432 }],
    ["framepack", 500, 300, { width: 496, height: 304 }],
    ["framepack", 0, 0, { width: 768, height: 768 }],
  ])("%s from %s × %s", (family, w, h, expected) => {
    expect(resolveI2VResolution(family, w, h)).toEqual(expected);
  });

  it.each([
    [512, { width: 512, height: 768 }],
    [576, { width: 512, height: 768 }],
    [1024, { width: 832, height: 1216 }],
    [1280, { width: 1056, height: 1584 }],
    [2000, { width: 1664, height: 2432 }],
  ])("portrait size for a default width of %s", (width, expected) => {
    expect(portraitSize(width)).toEqual(expected);
  });

  it.each([
    ["a full-body portrait of a knight", true],
    ["dancer, full body, studio light", true],
    ["a hiker shown head to toe", true],
    ["long shot of a lighthouse", true],
    ["a full bodybuilder flexing", false],
    ["portrait, head and shoulders", false],
  ])("%s → full figure %s", (prompt, expected) => {
    expect(isFullFigurePrompt(prompt)).toBe(expected);
  });
});
