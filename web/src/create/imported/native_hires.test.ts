import { describe, expect, it } from "vitest";
import type { Workflow } from "../workflows";
import txt2img from "./fixtures/api_txt2img.json";
import { addNativeHiresFix, HIRES_REFINE_TITLE, HIRES_UPSCALE_TITLE, NativeHiresFixError, type NativeHiresSettings } from "./native_hires";

const graph = txt2img as unknown as Workflow;
const settings: NativeHiresSettings = { baseWidth: 1024, baseHeight: 1024, scale: 1.5, denoise: 0.5, steps: 12.7, upscaleMethod: "nearest-exact" };

function refusal(workflow: unknown, patch: Partial<NativeHiresSettings> = {}): string {
  try {
    addNativeHiresFix(workflow, { ...settings, ...patch });
  } catch (error) {
    expect(error).toBeInstanceOf(NativeHiresFixError);
    return (error as Error).message;
  }
  throw new Error("expected a refusal");
}

const withNode = (id: string, node: Workflow[string]): Workflow => ({ ...structuredClone(graph), [id]: node });
const twoDecodes: Workflow = {
  ...withNode("20", { class_type: "PreviewImage", inputs: { images: ["21", 0] } }),
  "21": { class_type: "VAEDecode", inputs: { samples: ["3", 0] } },
};

describe("native HiRes", () => {
  it("adds a latent upscale and a refinement pass under new ids and rewires the decode", () => {
    const result = addNativeHiresFix(graph, settings);
    expect(result).toMatchObject({ width: 1536, height: 1536, upscaleNodeId: "11", samplerNodeId: "12" });
    const out = result.workflow;
    expect(out["11"]).toEqual({
      class_type: "LatentUpscale",
      inputs: { samples: ["3", 0], upscale_method: "nearest-exact", width: 1536, height: 1536, crop: "disabled" },
      _meta: { title: HIRES_UPSCALE_TITLE, khNativeHiresFix: true },
    });
    expect(out["12"].class_type).toBe("KSampler");
    expect(out["12"].inputs).toEqual({ ...graph["3"].inputs, latent_image: ["11", 0], steps: 12, denoise: 0.5 });
    expect(out["12"]._meta).toEqual({ title: HIRES_REFINE_TITLE, khNativeHiresFix: true });
    expect(out["8"].inputs.samples).toEqual(["12", 0]);
    expect(graph["8"].inputs.samples).toEqual(["3", 0]);
  });

  it("skips ids that are taken above the largest number", () => {
    const result = addNativeHiresFix({ ...structuredClone(graph), "11": { class_type: "Note", inputs: {} } }, settings);
    expect([result.upscaleNodeId, result.samplerNodeId]).toEqual(["12", "13"]);
  });

  it("refuses a graph that already has it", () => {
    const once = addNativeHiresFix(graph, settings).workflow;
    expect(refusal(once)).toBe("This workflow already contains Velto AI Native HiRes nodes.");
  });

  it.each<[string, unknown, Partial<NativeHiresSettings>, string]>([
    ["not an object", [1, 2], {}, "Native HiRes received an invalid ComfyUI workflow."],
    ["denoise 0", graph, { denoise: 0 }, "Native HiRes denoise must be greater than 0 and no more than 1."],
    ["denoise above 1", graph, { denoise: 1.01 }, "Native HiRes denoise must be greater than 0 and no more than 1."],
    ["no steps", graph, { steps: 0 }, "Native HiRes steps must be between 1 and 200."],
    ["201 steps", graph, { steps: 201 }, "Native HiRes steps must be between 1 and 200."],
    ["an unknown method", graph, { upscaleMethod: "lanczos" }, "Unsupported Native HiRes upscale method: lanczos"],
    ["a base below 64 px", graph, { baseWidth: 63 }, "Native HiRes needs a valid base width and height of at least 64 px."],
    ["a base that is not a number", graph, { baseHeight: Number.NaN }, "Native HiRes needs a valid base width and height of at least 64 px."],
    ["scale 1", graph, { scale: 1 }, "Native HiRes scale must be greater than 1.0 and no more than 3.0."],
    ["scale above 3", graph, { scale: 3.1 }, "Native HiRes scale must be greater than 1.0 and no more than 3.0."],
    [
      "3× on 1536²",
      graph,
      { baseWidth: 1536, baseHeight: 1536, scale: 3 },
      "Native HiRes would produce 4608×4608. Lower the base resolution or upscale factor so both sides stay at or below 4096 px.",
    ],
    [
      "no decode feeding a save",
      { "1": { class_type: "SaveImage", inputs: { images: ["2", 0] } }, "2": { class_type: "ImageScaleBy", inputs: {} } },
      {},
      "Native HiRes could not find a final VAEDecode → SaveImage path. Use Auto or a compatible image workflow.",
    ],
    [
      "two final decodes",
      twoDecodes,
      {},
      "Native HiRes found multiple final image decode paths. Use Auto or a workflow with one final image output.",
    ],
    [
      "a decode without a wired sampler",
      withNode("8", { class_type: "VAEDecode", inputs: { samples: "latent", vae: ["10", 0] } }),
      {},
      "Native HiRes could not find the sampler feeding the final image decode.",
    ],
    [
      "an advanced sampler before the decode",
      withNode("3", { class_type: "KSamplerAdvanced", inputs: {} }),
      {},
      "Native HiRes currently requires a core KSampler before the final decode; this workflow uses KSamplerAdvanced.",
    ],
    [
      "a decode wired to a missing node",
      withNode("8", { class_type: "VAEDecode", inputs: { samples: ["77", 0], vae: ["10", 0] } }),
      {},
      "Native HiRes currently requires a core KSampler before the final decode; this workflow uses an unknown node.",
    ],
    [
      "a sampler without its conditioning",
      withNode("3", { class_type: "KSampler", inputs: { model: ["4", 0], latent_image: ["5", 0] } }),
      {},
      "The final KSampler is missing required inputs: positive, negative.",
    ],
  ])("refuses %s", (_name, workflow, patch, text) => {
    expect(refusal(workflow, patch)).toBe(text);
  });
});
