// The builder against the stand-in ComfyUI, through the real client: the
// catalogue and folder lists come over HTTP, and what is missing turns into
// the offers the render run acts on.
import { beforeAll, describe, expect, it, vi } from "vitest";
import { submitWorkflow } from "../../comfy/queue";
import { plugCreateCatalogue } from "../catalogue";
import { useComfyStandin } from "../../testing/comfy_standin";
import { buildDynamicWorkflow } from "./dynamic_workflow";
import { WorkflowUnavailableError } from "./errors";
import type { RenderRequest } from "./request";
import { scenarioCatalogue } from "./testing/generic_catalogue";

const REQUEST: RenderRequest = {
  model: "flux1-dev.safetensors",
  prompt: "a lighthouse",
  negativePrompt: "",
  seed: 1,
  steps: 20,
  cfgScale: 1,
  sampler: "euler",
  scheduler: "simple",
  width: 1024,
  height: 1024,
  batchSize: 1,
};

async function failure(request: RenderRequest): Promise<WorkflowUnavailableError> {
  const error = await buildDynamicWorkflow(request).then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(WorkflowUnavailableError);
  return error as WorkflowUnavailableError;
}

describe("the workflow builder on the stand-in ComfyUI", () => {
  const comfy = useComfyStandin();
  beforeAll(() => plugCreateCatalogue());

  it("builds an SDXL graph from the catalogue ComfyUI serves, and ComfyUI takes it", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    await comfy.control("/__state", { object_info: scenarioCatalogue({ checkpoints: ["sdxl_base.safetensors"], loras: ["detail.safetensors"] }) });
    const workflow = await buildDynamicWorkflow({ ...REQUEST, model: "sdxl_base.safetensors", lora: "Detail" });
    expect(Object.values(workflow).map((n) => n.class_type)).toEqual([
      "CheckpointLoaderSimple",
      "LoraLoader",
      "CLIPTextEncode",
      "CLIPTextEncode",
      "EmptyLatentImage",
      "KSampler",
      "VAEDecode",
      "SaveImage",
    ]);
    expect(await submitWorkflow(workflow, "kh-builder-test")).toMatch(/\S/);
  });

  it("offers the text encoders a FLUX model lacks", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const error = await failure(REQUEST);
    expect(error.message).toBe(
      'No text encoder models found. Download "t5xxl_fp8_e4m3fn.safetensors" and "clip_l.safetensors" from the Model Manager.',
    );
    expect(error.strategy).toBe("unet_flux");
    expect(error.missing.map((m) => [m.downloadFilename, m.subfolder])).toEqual([
      ["t5xxl_fp8_e4m3fn.safetensors", "text_encoders"],
      ["clip_l.safetensors", "text_encoders"],
    ]);
    expect(error.missing.every((m) => m.downloadUrl.startsWith("https://huggingface.co/"))).toBe(true);
  });

  it("points Remove Background at the missing RMBG pack", async () => {
    const error = await failure({ ...REQUEST, model: "sdxl_base.safetensors", removebg: true, inputImage: "photo.png" });
    expect(error.installHint).toEqual({ pack: "ComfyUI-RMBG", url: "https://github.com/1038lab/ComfyUI-RMBG" });
    expect(error.strategy).toBe("unavailable");
  });
});
