import { afterEach, describe, expect, it } from "vitest";
import { clearCapabilityCache, getModelCapabilities } from "./capabilities";
import { setNodeCatalogueReader, type NodeCatalogue } from "./sources";

const OBJECT_INFO: NodeCatalogue = {
  KSampler: {
    input: {
      required: {
        steps: ["INT", { default: 20, min: 1, max: 10000 }],
        cfg: ["FLOAT", { default: 8, min: 0, max: 100, step: 0.1 }],
        sampler_name: [["euler", "dpmpp_2m"]],
        scheduler: ["COMBO", { options: ["normal", "karras"] }],
      },
    },
  },
  SVD_img2vid_Conditioning: { input: { required: { video_frames: ["INT", { default: 14, min: 0, max: 4096 }] } } },
  FramePackSampler: { input: { required: { steps: ["INT", { default: 30 }] } } },
};

afterEach(() => {
  setNodeCatalogueReader(null);
  clearCapabilityCache();
});

describe("getModelCapabilities", () => {
  it.each([
    ["svd_xt.safetensors", { min: 1, max: 4096, default: 14 }, []],
    ["wan2.1_t2v_14B.safetensors", { min: 1, max: 162, default: 81 }, ["wan frame cap is a heuristic (defaults×2), not /object_info-derived"]],
    ["hunyuanvideo_720p.safetensors", { min: 1, max: 161, default: 45 }, ["hunyuan frame cap is a heuristic (defaults×2), not /object_info-derived"]],
    ["framepack_hy_i2v.safetensors", { min: 1, max: 1920 }, ["framepack total_second_length absent, using 120s fallback"]],
  ])("frame range of %s", async (name, frameRange, notes) => {
    setNodeCatalogueReader(async () => OBJECT_INFO);
    const caps = await getModelCapabilities(name);
    expect(caps.frameRange).toEqual(frameRange);
    expect(caps.discoveryErrors).toEqual(notes);
  });

  it("reads the sampler node's choices and ranges, with the default bounds", async () => {
    setNodeCatalogueReader(async () => OBJECT_INFO);
    const sdxl = await getModelCapabilities("sd_xl_base_1.0.safetensors");
    expect(sdxl).toMatchObject({
      modelType: "sdxl",
      usesKSampler: true,
      availableSamplers: ["euler", "dpmpp_2m"],
      availableSchedulers: ["normal", "karras"],
      stepsRange: { min: 1, max: 10000, default: 20 },
      cfgRange: { min: 0, max: 100, default: 8 },
    });
    const framepack = await getModelCapabilities("framepack_hy_i2v.safetensors");
    expect(framepack.usesKSampler).toBe(false);
    expect(framepack.stepsRange).toEqual({ min: 0, max: 10000, default: 30 });
  });

  it("notes a missing sampler node, caches for five minutes, and gives an empty record on a failed read", async () => {
    let reads = 0;
    setNodeCatalogueReader(async () => {
      reads++;
      return {};
    });
    let now = 1_000_000;
    const first = await getModelCapabilities("flux1-dev.safetensors", () => now);
    expect(first.discoveryErrors).toEqual(["sampler node KSampler not in /object_info"]);
    now += 299_999;
    await getModelCapabilities("flux1-dev.safetensors", () => now);
    expect(reads).toBe(1);
    now += 1;
    await getModelCapabilities("flux1-dev.safetensors", () => now);
    expect(reads).toBe(2);

    setNodeCatalogueReader(async () => {
      throw new Error("ComfyUI /object_info failed (HTTP 500)");
    });
    const empty = await getModelCapabilities("sd_xl_base_1.0.safetensors");
    expect(empty.availableSamplers).toEqual([]);
    expect(empty.stepsRange).toBeUndefined();
  });
});
