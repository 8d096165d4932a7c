import { describe, expect, it } from "vitest";
import { categorizeNodes } from "./catalogue";
import { comfyFilenamePrefix, normalizeSeed, vaeDecodeNode } from "./graph_rules";

describe("comfyFilenamePrefix", () => {
  it.each([
    ["A Cat, walking in the rain!", false, "a_cat_walking_in_the_rain"],
    ["A Cat, walking in the rain!", true, "a_cat_walking_in_the_rain__vid"],
    ["one two three four five six seven", false, "one_two_three_four_five_six"],
    ["supercalifragilistic expialidocious antidisestablishmentarianism", false, "supercalifragilistic_expialidocious_antidisestab"],
    ["abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu_ x", false, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu"],
    ["¡¿ !!", false, "velto_ai"],
    ["", true, "velto_ai_vid"],
  ])("%j (video %s)", (prompt, video, prefix) => expect(comfyFilenamePrefix(prompt, video)).toBe(prefix));
});

describe("normalizeSeed", () => {
  it.each([
    [7.8, 7],
    [0, 0],
    [2147483646, 2147483646],
  ])("keeps %d as %d", (seed, kept) => expect(normalizeSeed(seed)).toBe(kept));

  it.each([[-1], [Number.NaN], [Number.POSITIVE_INFINITY], [undefined]])("draws a seed for %s", (seed) => {
    expect(normalizeSeed(seed, () => 0.999999999999)).toBe(2147483646);
    expect(normalizeSeed(seed, () => 0)).toBe(0);
  });
});

describe("vaeDecodeNode", () => {
  it("tiles for long latents", () => {
    expect(vaeDecodeNode(["5", 0], ["2", 0], true)).toEqual({
      class_type: "VAEDecodeTiled",
      inputs: { samples: ["5", 0], vae: ["2", 0], tile_size: 256, overlap: 64, temporal_size: 64, temporal_overlap: 8 },
    });
    expect(vaeDecodeNode(["5", 0], ["1", 2], false)).toEqual({ class_type: "VAEDecode", inputs: { samples: ["5", 0], vae: ["1", 2] } });
  });
});

describe("categorizeNodes", () => {
  it("sorts the classes the strategy reads into their groups", () => {
    const names = [
      "ImageOnlyCheckpointLoader",
      "LoadImage",
      "LTXVDualCFGGuider",
      "EmptyFlux2LatentImage",
      "ConditioningZeroOut",
      "TextEncodeQwenImage21",
      "ADE_LoadAnimateDiffModel",
      "ADE_ApplyAnimateDiffModelSimple",
      "SVD_img2vid_Conditioning",
      "VideoLinearCFGGuidance",
    ];
    const groups = categorizeNodes(Object.fromEntries(names.map((n) => [n, {}])));
    expect(groups.loaders).toEqual(["ImageOnlyCheckpointLoader", "LoadImage", "ADE_LoadAnimateDiffModel"]);
    expect(groups.samplers).toEqual(["LTXVDualCFGGuider"]);
    expect(groups.latentInit).toEqual(["EmptyFlux2LatentImage"]);
    expect(groups.textEncoders).toEqual(["ConditioningZeroOut", "TextEncodeQwenImage21"]);
    expect(groups.motion).toEqual(["ADE_LoadAnimateDiffModel", "ADE_ApplyAnimateDiffModelSimple", "SVD_img2vid_Conditioning", "VideoLinearCFGGuidance"]);
  });
});
