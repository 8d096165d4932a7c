import { afterEach, describe, expect, it, vi } from "vitest";
import { macWording } from "./mac_wording";
import { MODEL_PICK_TIMEOUT_MS, pickModelForGeneration, useModelPickStore } from "./model_pick";
import { parseHfFileAddress } from "./hf_address";
import { ONBOARDING_EMBED_MODEL, ONBOARDING_MODELS, VISION_PROJECTORS, recommendedModelFor } from "./onboarding_models";

afterEach(() => {
  vi.useRealTimers();
});

describe("Mac wording", () => {
  it.each([
    ["Fits a 12 GB card.", "Fits a 12 GB card."],
    ["fits a 12 GB card", "fits in 12 GB of free memory"],
    ["fits 8 GB GPUs", "fits in 8 GB of free memory"],
    ["runs on an 8 GB card", "runs in 8 GB of free memory"],
    ["great on 24 GB cards", "great in 24 GB of free memory"],
    ["For 16 GB+ cards", "For 16 GB of free memory"],
    ["from 12 GB VRAM", "from 12 GB of free memory"],
    ["for high-VRAM setups", "for Macs with a lot of memory"],
    ["big VRAM only", "a lot of memory only"],
    ["needs VRAM/RAM", "needs memory"],
    ["tiny GPUs welcome", "Macs with little memory welcome"],
    ["more VRAM", "more memory"],
  ])("%s → %s", (text, out) => expect(macWording(text, true)).toBe(out));

  it("leaves texts alone without shared memory", () => expect(macWording("more VRAM", false)).toBe("more VRAM"));
});

describe("onboarding and model pick", () => {
  it("recommends the largest fitting model", () => {
    expect(recommendedModelFor(null).id).toBe("qwen2.5-7b");
    expect(recommendedModelFor(12).id).toBe("qwen3.5-9b");
    expect(recommendedModelFor(6).id).toBe("qwen2.5-7b");
    expect(recommendedModelFor(8).id).toBe("qwen3.5-9b");
    expect(recommendedModelFor(4).id).toBe("qwen2.5-7b");
  });

  it("a pick nobody answers times out after 90 s and takes the first candidate", async () => {
    vi.useFakeTimers();
    const context = {
      installedImageModels: ["a", "b"],
      installedI2VModels: [],
      installedT2VModels: [],
      preferred: {},
      savePreferred: vi.fn(),
    };
    const pick = pickModelForGeneration("image", {}, context);
    await vi.advanceTimersByTimeAsync(0);
    expect(useModelPickStore.getState().pending).toMatchObject({ kind: "image", models: ["a", "b"], current: "a" });
    await vi.advanceTimersByTimeAsync(MODEL_PICK_TIMEOUT_MS);
    expect(await pick).toBe("a");
    expect(useModelPickStore.getState().pending).toBeNull();
  });

  it("an answer with save is stored as the preferred model; a named model needs no pick", async () => {
    const savePreferred = vi.fn();
    const context = { installedImageModels: [], installedI2VModels: ["v1", "v2"], installedT2VModels: [], preferred: {}, savePreferred };
    const pick = pickModelForGeneration("video", { image: "x.png" }, context);
    await vi.waitFor(() => expect(useModelPickStore.getState().pending?.id).toMatch(/^pick-\d+$/));
    useModelPickStore.getState().choose({ model: "v2", save: true });
    expect(await pick).toBe("v2");
    expect(savePreferred).toHaveBeenCalledWith("video-i2v", "v2");
    expect(await pickModelForGeneration("video", { model: "v1" }, context)).toBeNull();
  });
});

describe("the shipped download addresses", () => {
  // Every file a newcomer installs from onboarding points at the hub file it
  // is saved as, so the hub's listing can vouch for it.
  const files: [string, string][] = [
    ...ONBOARDING_MODELS.flatMap((model) => [[model.url, model.file] as [string, string], ...(model.projector ? [[model.projector.url, model.projector.file] as [string, string]] : [])]),
    [ONBOARDING_EMBED_MODEL.url, ONBOARDING_EMBED_MODEL.file],
    ...VISION_PROJECTORS.map((row) => [row.url, row.file] as [string, string]),
  ];
  it.each(files)("%s names %s", (url, file) => {
    const parsed = parseHfFileAddress(url);
    expect(parsed).not.toBeNull();
    expect(parsed!.filePath).toBe(file);
  });

  it("the projector rows are keyed by the repository of their address", () => {
    for (const row of VISION_PROJECTORS) {
      const parsed = parseHfFileAddress(row.url)!;
      expect(`${parsed.user}/${parsed.repo}`).toBe(row.repo);
    }
  });
});
