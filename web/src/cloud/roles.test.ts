import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_CLOUD_MODELS, STUDIO_MODELS, resetCloudCatalogForTests, useCloudCatalogStore, type CloudModel } from "./catalogue";
import { CREATE_PRESETS, checkClipLength, clipLengths, lengthForFrames, snapClipSeconds } from "./presets";
import {
  cloudModelForIntent,
  imageCountFor,
  intentModels,
  modelDisplayLabel,
  referenceSlots,
  requiredModelInputs,
  roleModels,
  studioModelForState,
} from "./roles";

const offered = (...ids: string[]): CloudModel[] =>
  ids.map((id) => ({ id, label: STUDIO_MODELS[id]!.label, kind: STUDIO_MODELS[id]!.kind, quote_required: true }));

beforeEach(() => resetCloudCatalogForTests());

describe("roles", () => {
  it("lists a classic model once, as its preset variant, when the variant is offered", () => {
    const before = roleModels("image").map((m) => m.id);
    expect(before).toContain("chroma");
    expect(before).not.toContain("preset-chroma");
    useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS, ...offered("preset-chroma", "z-image")] });
    const image = roleModels("image");
    expect(image.map((m) => m.id).filter((id) => id.includes("chroma"))).toEqual(["preset-chroma"]);
    // the variant carries its source model's catalogue label
    expect(image.find((m) => m.id === "preset-chroma")).toMatchObject({ label: "Chroma Uncensored", op: "studio", adult: true, kind: "image" });
    expect(modelDisplayLabel("preset-chroma")).toBe("Chroma Uncensored");
  });

  it("returns only adult entries first when asked and there are any", () => {
    useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS, ...offered("preset-chroma")] });
    expect(roleModels("image", true).every((m) => m.adult)).toBe(true);
    expect(roleModels("music", true).map((m) => m.id)).toEqual(["ace-step", "ace-step-1.5", "sonilo-music"]);
  });

  it("drops studio models the cloud does not offer and classic models it does not list", () => {
    expect(roleModels("talking").map((m) => m.id)).toEqual(["infinitetalk-fast", "p-video-avatar"]);
    useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS, ...offered("infinitetalk", "heygen-twin")] });
    expect(roleModels("talking").map((m) => [m.id, m.op])).toEqual([["infinitetalk", "studio"], ["infinitetalk-fast", "lipsync"], ["p-video-avatar", "lipsync"]]);
    expect(intentModels("lipsync").map((m) => m.id)).toEqual(["infinitetalk-fast", "p-video-avatar", "latentsync", "lipsync-2", "infinitetalk", "heygen-twin"]);
  });

  it("reads a studio model's required inputs from its schema", () => {
    expect(requiredModelInputs("animate", "seedance-2.5")).toEqual({ image: "source_path" });
    expect(requiredModelInputs("speech", "qwen3-tts-clone")).toEqual({ audio: "audio_path" });
    expect(requiredModelInputs("talking", "infinitetalk-fast")).toEqual({ image: "source_path", audio: "audio_path" });
  });

  it("picks the cloud model of an intent from the selection", () => {
    useCloudCatalogStore.getState().setCatalog({ models: [...DEFAULT_CLOUD_MODELS, ...offered("flashvsr", "minimax-h3")] });
    expect(cloudModelForIntent("video_upscale", {})).toBe("flashvsr");
    expect(cloudModelForIntent("image", { cloudImageModel: "flux-dev" })).toBe("flux-dev");
    expect(cloudModelForIntent("animate", { cloudVideoModel: "nope" })).toBe("minimax-h3");
    expect(cloudModelForIntent("image", { cloudOpModel: "x" }, "z-image")).toBe("z-image-turbo-lora");
    expect(studioModelForState("animate", { cloudVideoModel: "minimax-h3" })).toBe("minimax-h3");
    expect(studioModelForState("animate", {})).toBeUndefined();
    expect(studioModelForState("character", {})).toBeUndefined();
  });

  it("counts reference slots and images", () => {
    expect(referenceSlots("seedream-5-edit")).toBe(5);
    expect(referenceSlots("qwen-image-angles")).toBe(1);
    expect(referenceSlots("seedance-2.5")).toBe(0);
    expect(imageCountFor("seedream-5-edit", 9)).toBe(5);
    expect(imageCountFor("seedream-5-edit", 2.7)).toBe(3);
    expect(imageCountFor("infinitetalk", 2)).toBeUndefined();
    expect(imageCountFor("flux-dev", 2)).toBeUndefined();
  });
});

describe("presets and clip lengths", () => {
  it("holds 15 presets whose steps are studio steps of known models", () => {
    expect(CREATE_PRESETS).toHaveLength(15);
    for (const preset of CREATE_PRESETS) {
      for (const step of preset.steps) {
        expect(step.op).toBe("studio");
        expect(STUDIO_MODELS[step.model], `${preset.id}: ${step.model}`).toBeDefined();
        expect(step.kind).toBe(STUDIO_MODELS[step.model]!.kind);
      }
    }
  });

  it.each([
    [7, 8],
    [6, 5],
    [10, 5],
    [5, 5],
    [8, 8],
  ])("snaps %s requested seconds to %s on a 5/8 model", (seconds, expected) => {
    expect(snapClipSeconds("wan-2.2-720p", seconds * 16, 16)).toBe(expected);
  });

  it("snaps to the first length when the near one is not offered, and reads a listed length", () => {
    expect(snapClipSeconds("wan-2.6-spicy", 7 * 16, 16)).toBe(5);
    expect(snapClipSeconds("wan-2.6-spicy", 15 * 16, 16)).toBe(15);
    expect(lengthForFrames([5, 10], 160, 16)).toBe(10);
    expect(lengthForFrames([5, 10], 100, 0)).toBe(5);
  });

  it("prefers the catalogue's durations over the built-in lengths", () => {
    useCloudCatalogStore.getState().setCatalog({ models: [{ ...DEFAULT_CLOUD_MODELS[10]!, clip: { durations: [4, 6] } }] });
    expect(clipLengths("wan-2.2-720p")).toEqual([4, 6]);
  });

  const FIVE = "This model supports 5 seconds in Velto AI. Select a supported length before generating.";
  const FIVE_TEN = "This model supports 5, 10, 15 seconds in Velto AI. Select a supported length before generating.";
  it.each([
    ["wan-2.2-fast at 128 frames, 16 fps", "wan-2.2-fast", { frames: 128, fps: 16 }, FIVE],
    ["wan-2.2-fast at 80 frames", "wan-2.2-fast", { frames: 80, fps: 16 }, null],
    ["only frames given (fps 16)", "wan-2.2-fast", { frames: 80 }, null],
    ["a non-positive fps", "wan-2.2-fast", { frames: 80, fps: 0 }, FIVE],
    ["a listed duration", "wan-2.6-spicy", { duration: 10 }, null],
    ["a duration off the list", "wan-2.6-spicy", { duration: 12 }, FIVE_TEN],
    ["a duration that disagrees with the frames", "wan-2.6-spicy", { duration: 10, frames: 80, fps: 16 }, FIVE_TEN],
    ["a long request", "wan-2.6-spicy", { frames: 192, fps: 16 }, FIVE_TEN],
    ["a model without lengths", "flux-dev", {}, "This model's supported lengths are not available yet. Try again in a moment."],
  ])("checkClipLength: %s", (_name, id, params, expected) => {
    expect(checkClipLength(id, params)).toBe(expected);
  });
});
