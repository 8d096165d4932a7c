import { describe, expect, it } from "vitest";
import { SHOT_CUT, WAN_LENGTH_WARNING, frameRule, joinVideoShots, shotPrompt, snapFrames, wanLengthWarning } from "./video_rules";

describe("shot joining", () => {
  it.each([
    ["a fox runs", "a fox runs."],
    ["a fox runs.", "a fox runs."],
    ["a fox runs!", "a fox runs!"],
    ["a fox runs?", "a fox runs?"],
    ["a fox runs…", "a fox runs…"],
    ['he says "run"', 'he says "run"'],
    ["he says “run”", "he says “run”"],
    ["the 'fox'", "the 'fox'"],
    ["a fox (red)", "a fox (red)"],
    ["a fox runs,", "a fox runs,."],
    ["he says “run“", "he says “run“."],
  ])("%j opens the joined prompt as %j", (prompt, first) => {
    expect(joinVideoShots(prompt, ["x"])).toBe(`${first} ${SHOT_CUT} x.`);
  });

  it("joins normalised shots after the cut sentence and drops blank ones", () => {
    expect(joinVideoShots("  a  fox\n runs ", ["", "  into   the woods ", "   ", "it stops!"])).toBe(
      `a fox runs. ${SHOT_CUT} into the woods. ${SHOT_CUT} it stops!`,
    );
  });

  it("leaves the prompt as it is when there are no shots or the prompt is blank", () => {
    expect(joinVideoShots(" a  fox ", ["", "  "])).toBe(" a  fox ");
    expect(joinVideoShots("   ", ["a shot"])).toBe("   ");
  });

  const state = {
    mode: "video",
    removebg: false,
    utilityOp: null,
    cloudOp: null,
    videoSubMode: "t2v",
    imageSubMode: "text2img",
    prompt: "a fox",
    videoShots: ["a hare"],
    videoModel: "ltx-2.5-distilled.safetensors",
    videoModelList: [{ name: "MLX LTX", mlxVideo: { multishot: true } }],
  };
  it.each([
    ["LTX 2.5 on the Video intent", state, false, `a fox. ${SHOT_CUT} a hare.`],
    ["Animate", { ...state, videoSubMode: "i2v" }, false, "a fox"],
    ["Extend", { ...state, cloudOp: "extend" }, false, "a fox"],
    ["a Wan model", { ...state, videoModel: "wan2.1_t2v.safetensors" }, false, "a fox"],
    ["a Mac multi-shot model", { ...state, videoModel: "MLX LTX" }, true, `a fox. ${SHOT_CUT} a hare.`],
    ["LTX 2.5 on a Mac without the flag", state, true, "a fox"],
  ])("sends the shots for %s only when the model runs them", (_, s, mac, prompt) => {
    expect(shotPrompt(s, mac)).toBe(prompt);
  });
});

describe("video frame rules", () => {
  it.each([
    ["minimaxh3", 0, 5],
    ["minimaxh3", 30, 22],
    ["minimaxh3", 1000, 362],
    ["ltx25", 100, 97],
    ["ltx25", 101, 105],
    ["ltx25", 1, 9],
    ["ltx25", 400, 257],
    ["wan", 200, 121],
    ["wan", 0, 1],
    ["wan", Number.NaN, 1],
    ["ltx25", "97", 9],
  ])("%s: %j snaps to %d", (type, count, expected) => {
    expect(snapFrames(count, frameRule(type))).toBe(expected);
  });

  it("warns only for Wan past 81 frames", () => {
    expect(wanLengthWarning("wan", 82)).toBe(WAN_LENGTH_WARNING);
    expect(wanLengthWarning("wan", 81)).toBeNull();
    expect(wanLengthWarning("wan22", 121)).toBeNull();
  });
});
