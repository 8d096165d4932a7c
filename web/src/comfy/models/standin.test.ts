// The inventory's default sources are the ComfyUI client's reads; here they
// run against the stand-in ComfyUI.
import { describe, expect, it } from "vitest";
import { useComfyStandin } from "../../testing/comfy_standin";
import { clearCapabilityCache, getModelCapabilities } from "./capabilities";
import { findMatchingVAE } from "./companions";
import { detectVideoBackend, getImageModels } from "./inventory";

describe("inventory through the ComfyUI client", () => {
  useComfyStandin();

  it("types the loader lists, finds a companion and reads the sampler choices", async () => {
    expect(await getImageModels()).toEqual([
      { name: "sd15.safetensors", type: "sd15", source: "checkpoint" },
      { name: "sdxl_base.safetensors", type: "sdxl", source: "checkpoint" },
      { name: "flux1-dev.safetensors", type: "flux", source: "diffusion_model" },
    ]);
    await expect(findMatchingVAE("wan")).resolves.toBe("wan_2.1_vae.safetensors");
    clearCapabilityCache();
    const caps = await getModelCapabilities("sdxl_base.safetensors");
    expect(caps.availableSamplers).toEqual(["euler", "dpmpp_2m"]);
    expect(await detectVideoBackend()).toBe("none");
  });
});
