// The operation workflows built from what a running ComfyUI (the stand-in)
// lists over HTTP, and handed back to it.
import { beforeEach, describe, expect, it } from "vitest";
import { submitWorkflow, type WorkflowGraph as ComfyGraph } from "../../../comfy";
import { useComfyStandin } from "../../../testing/comfy_standin";
import { WorkflowUnavailableError } from "../errors";
import { buildLocalOpWorkflow, buildLocalUpscaleWorkflow, type OpRenderRequest } from ".";
import { FIXTURE_FOLDERS, fullCatalogue } from "./testing/node_fixture";
import { graphFaults } from "./testing/validate_graph";

const comfy = useComfyStandin();

const talking: OpRenderRequest = {
  op: "lipsync",
  model: "wan2.2_s2v_14B_bf16.safetensors",
  prompt: "She greets the crowd",
  negativePrompt: "",
  seed: -1,
  steps: 20,
  cfgScale: 6,
  sampler: "euler",
  scheduler: "simple",
  width: 832,
  height: 480,
  frames: 121,
  fps: 16,
  audioFile: "voice.wav",
  refImage: "face.png",
};

async function serve(catalogue: ReturnType<typeof fullCatalogue>) {
  await comfy.control("/__state", { object_info: catalogue });
  return catalogue;
}

describe("operation workflows on a running ComfyUI", () => {
  beforeEach(async () => {
    await serve(fullCatalogue({ folders: FIXTURE_FOLDERS, upscaleModels: ["RealESRGAN_x4plus.safetensors"] }));
  });

  it("a talking character takes the companion files ComfyUI lists, and ComfyUI receives that graph", async () => {
    const catalogue = fullCatalogue({ folders: FIXTURE_FOLDERS });
    const workflow = await buildLocalOpWorkflow(talking);
    expect(graphFaults(workflow, catalogue)).toEqual([]);
    const sampler = Object.values(workflow).find((node) => node.class_type === "KSampler")!;
    expect(sampler.inputs.seed).toBeGreaterThanOrEqual(0);
    expect(sampler.inputs.seed).toBeLessThan(2147483647);

    const promptId = await submitWorkflow(workflow as ComfyGraph, "kh-graphs");
    expect(promptId).toBeTruthy();
    const sent = JSON.parse((await comfy.requestLog()).filter((r) => r.path === "/prompt").at(-1)!.body);
    expect(Object.keys(sent.prompt)).toEqual(Object.keys(workflow));
    const classes = (graph: Record<string, { class_type: string }>) => Object.values(graph).map((node) => node.class_type);
    expect(classes(sent.prompt)).toEqual(classes(workflow));
    expect(Object.values(sent.prompt).map((node) => (node as { inputs: Record<string, unknown> }).inputs.vae_name).filter(Boolean)).toEqual([
      "wan_2.1_vae.safetensors",
    ]);
  });

  it("a ComfyUI that lists no VAE gets the Model Manager text", async () => {
    await serve(fullCatalogue({ folders: { ...FIXTURE_FOLDERS, vae: [] } }));
    await expect(buildLocalOpWorkflow(talking)).rejects.toThrow(/^No VAE models found\. Download /);
  });

  it("Enhance Image refuses a model the running ComfyUI no longer lists", async () => {
    const request = { image: "photo.png", model: "4x_gone.pth", factor: 4, sourceWidth: 512, sourceHeight: 512 };
    await expect(buildLocalUpscaleWorkflow(request)).rejects.toBeInstanceOf(WorkflowUnavailableError);
    const workflow = await buildLocalUpscaleWorkflow({ ...request, model: "RealESRGAN_x4plus.safetensors" });
    expect(Object.keys(workflow)).toEqual(["1", "2", "3", "5"]);
  });
});
