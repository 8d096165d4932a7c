import { normalizeSeed } from "../../comfy/graph_rules";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RenderRequest, Workflow } from "../workflows";
import txt2img from "./fixtures/api_txt2img.json";
import motion from "./fixtures/api_motion.json";
import { applyOverrides } from "./overrides";
import { injectForLane, injectForRender, type CompanionFiles } from "./inject";
import { findSlots, workflowKind, workflowModelTypes } from "./slots";
import { fieldsSetByProgram, fieldKey } from "./program_fields";

const graph = txt2img as unknown as Workflow;
const motionGraph = motion as unknown as Workflow;

const request: RenderRequest = {
  model: "juggernaut.safetensors",
  prompt: "a lighthouse at dusk",
  negativePrompt: "",
  seed: 99,
  steps: 12,
  cfgScale: 3,
  sampler: "euler",
  scheduler: "normal",
  width: 832,
  height: 1216,
  batchSize: 2,
};

const companions: CompanionFiles = {
  vae: async (type) => `${type}_vae.safetensors`,
  textEncoder: async () => {
    throw new Error("no encoder");
  },
};

afterEach(() => vi.restoreAllMocks());

describe("finding the slots", () => {
  it("reads the sampler, its linked prompts, the loader and the latent size", () => {
    expect(findSlots(graph)).toEqual({
      seed: { nodeId: "3", inputKey: "seed" },
      steps: { nodeId: "3", inputKey: "steps" },
      cfgScale: { nodeId: "3", inputKey: "cfg" },
      sampler: { nodeId: "3", inputKey: "sampler_name" },
      scheduler: { nodeId: "3", inputKey: "scheduler" },
      positivePrompt: { nodeId: "6", inputKey: "text" },
      negativePrompt: { nodeId: "7", inputKey: "text" },
      model: { nodeId: "4", inputKey: "ckpt_name", loaderType: "checkpoint" },
      width: { nodeId: "5", inputKey: "width" },
      height: { nodeId: "5", inputKey: "height" },
      batchSize: { nodeId: "5", inputKey: "batch_size" },
    });
  });

  it("takes the first and second CLIPTextEncode as the prompts when no sampler links them", () => {
    const custom: Workflow = {
      "1": { class_type: "CLIPTextEncode", inputs: { text: "first" } },
      "2": { class_type: "CLIPTextEncode", inputs: { text: "second" } },
      "3": { class_type: "SamplerCustomAdvanced", inputs: { guider: ["9", 0] } },
    };
    const map = findSlots(custom);
    expect(map.positivePrompt).toEqual({ nodeId: "1", inputKey: "text" });
    expect(map.negativePrompt).toEqual({ nodeId: "2", inputKey: "text" });
  });

  it("prefers a plain UNET or checkpoint loader to a GGUF one, the last one winning", () => {
    const loaders: Workflow = {
      "1": { class_type: "UnetLoaderGGUF", inputs: { unet_name: "a.gguf" } },
      "2": { class_type: "UNETLoader", inputs: { unet_name: "b.safetensors" } },
      "3": { class_type: "CheckpointLoaderSimple", inputs: { ckpt_name: "c.safetensors" } },
    };
    expect(findSlots(loaders).model).toEqual({ nodeId: "3", inputKey: "ckpt_name", loaderType: "checkpoint" });
    expect(findSlots({ "1": loaders["1"] }).model).toEqual({ nodeId: "1", inputKey: "unet_name", loaderType: "unet" });
  });

  it.each([
    ["a still image graph", ["CheckpointLoaderSimple", "EmptyLatentImage", "SaveImage"], "image", ["sdxl", "sd15"]],
    ["a Hunyuan-style video graph", ["UNETLoader", "EmptyHunyuanLatentVideo", "VHS_VideoCombine"], "video", ["wan", "hunyuan"]],
    ["a FLUX graph", ["UNETLoader", "EmptySD3LatentImage", "SaveImage"], "image", ["flux", "flux2"]],
    ["a UNET graph without a latent", ["UNETLoader", "SaveVideo"], "video", ["wan", "hunyuan", "flux", "flux2"]],
    ["a Wan Animate graph", ["UNETLoader", "WanAnimateToVideo", "SaveImage", "CreateVideo"], "both", ["wananimate"]],
    ["nothing known", ["SomethingElse"], "image", ["unknown"]],
  ])("knows the kind and model types of %s", (_name, classes, kind, types) => {
    const workflow: Workflow = Object.fromEntries(classes.map((c, i) => [String(i + 1), { class_type: c, inputs: {} }]));
    expect(workflowKind(workflow)).toBe(kind);
    expect(workflowModelTypes(workflow)).toEqual(types);
  });
});

describe("injecting a render", () => {
  it("writes the request into a copy and leaves the stored graph untouched", async () => {
    const before = structuredClone(graph);
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const out = await injectForRender(graph, { map: findSlots(graph), request, modelType: "sdxl", companions });
    expect(graph).toEqual(before);
    expect(out["3"].inputs).toMatchObject({ seed: 99, steps: 12, cfg: 3, sampler_name: "euler", scheduler: "normal" });
    expect(out["4"].inputs.ckpt_name).toBe("juggernaut.safetensors");
    expect(out["5"].inputs).toMatchObject({ width: 832, height: 1216, batch_size: 2 });
    expect(out["6"].inputs.text).toBe("a lighthouse at dusk");
    expect(out["7"].inputs.text).toBe("");
    expect(out["10"].inputs.vae_name).toBe("sdxl_vae.safetensors");
    expect(log).toHaveBeenCalledWith("[workflows] Injected workflow nodes", expect.stringContaining("3:KSampler(seed, steps, cfg, sampler_name, scheduler, denoise, model, positive, negative, latent_image) | 4:CheckpointLoaderSimple(ckpt_name)"));
    expect(warn).not.toHaveBeenCalled();
  });

  it("draws a random seed for a negative one and logs a text encoder it cannot match", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const withClip: Workflow = { ...structuredClone(graph), "11": { class_type: "CLIPLoader", inputs: { clip_name: "mine.safetensors", type: "stable_diffusion" } } };
    const out = await injectForRender(withClip, { map: findSlots(withClip), request: { ...request, seed: -1 }, modelType: "flux", companions, random: () => 0.5 });
    expect(out["3"].inputs.seed).toBe(normalizeSeed(-1, () => 0.5));
    expect(out["11"].inputs).toEqual({ clip_name: "mine.safetensors", type: "stable_diffusion" });
    expect(warn).toHaveBeenCalledWith("[workflows] Failed to resolve CLIPLoader for flux");
  });

  it("sizes the first numeric ImageResizeKJv2 when the graph has no latent, and fills the first LoadImage", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const edit: Workflow = {
      "1": { class_type: "LoadImage", inputs: { image: "old.png" } },
      "2": { class_type: "ImageResizeKJv2", inputs: { image: ["1", 0], width: 512, height: 512 } },
    };
    const map = findSlots(edit);
    delete map.width;
    delete map.height;
    delete map.inputImage;
    const out = await injectForRender(edit, { map, request: { ...request, inputImage: "upload_7.png" }, modelType: "qwen", companions });
    expect(out["2"].inputs).toMatchObject({ width: 832, height: 1216 });
    expect(out["1"].inputs.image).toBe("upload_7.png");
  });

  it("writes frames and fps and saves every VHS output for a video request", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const video: Workflow = {
      "1": { class_type: "EmptyHunyuanLatentVideo", inputs: { width: 848, height: 480, length: 33, batch_size: 1 } },
      "2": { class_type: "VHS_VideoCombine", inputs: { frame_rate: 24, save_output: false } },
    };
    const out = await injectForRender(video, { map: findSlots(video), request: { ...request, frames: 81, fps: 16 }, modelType: "wan", companions });
    expect(out["1"].inputs).toMatchObject({ width: 832, height: 1216, length: 81 });
    expect(out["2"].inputs).toMatchObject({ frame_rate: 16, save_output: true });
  });
});

describe("overrides", () => {
  const map = findSlots(graph);
  it.each([
    ["a literal the program does not set is written", { "9": { filename_prefix: "mine" } }, "9", "filename_prefix", "mine"],
    ["an override on a linked input is ignored", { "3": { model: "x.safetensors" } }, "3", "model", ["4", 0]],
    ["an override on the sampler seed is ignored, the program sets it", { "3": { seed: 5 } }, "3", "seed", 7],
    ["an auto pick (the VAE) may be replaced", { "10": { vae_name: "mine_vae.safetensors" } }, "10", "vae_name", "mine_vae.safetensors"],
    ["an input the node does not have is not added", { "9": { extra: 1 } }, "9", "extra", undefined],
    ["a value that is not a literal is ignored", { "3": { denoise: { deep: 1 } } }, "3", "denoise", 1],
    ["a node that does not exist is skipped", { "99": { text: "x" } }, "9", "filename_prefix", "castle"],
  ])("%s", (_name, overrides, nodeId, key, expected) => {
    const out = applyOverrides(graph, map, overrides as never, "workflow");
    expect(out[nodeId]?.inputs[key]).toEqual(expected);
  });

  it("lets the lane path change what the render path would write", () => {
    const fields = fieldsSetByProgram(motionGraph, findSlots(motionGraph), "lane");
    expect([...fields.keys()].sort()).toEqual(
      [fieldKey("1", "unet_name"), fieldKey("7", "seed"), fieldKey("4", "image"), fieldKey("5", "video"), fieldKey("8", "save_output")].sort(),
    );
    const out = applyOverrides(motionGraph, findSlots(motionGraph), { "7": { steps: 4, seed: 1 } }, "lane");
    expect(out["7"].inputs).toMatchObject({ steps: 4, seed: 11 });
  });
});

describe("injecting a Motion Control run", () => {
  it("writes only the model, seed, character picture and driving video, keeping the file's steps and CFG", () => {
    const map = findSlots(motionGraph);
    const out = injectForLane(motionGraph, map, { model: "wan_animate_q8.safetensors", seed: 1234, refImage: "char_1.png", drivingVideo: "moves_2.mp4" });
    expect(out["1"].inputs.unet_name).toBe("wan_animate_q8.safetensors");
    expect(out["7"].inputs).toMatchObject({ seed: 1234, steps: 6, cfg: 1, sampler_name: "euler" });
    expect(out["4"].inputs.image).toBe("char_1.png");
    expect(out["5"].inputs.video).toBe("moves_2.mp4");
    expect(out["6"].inputs).toMatchObject({ width: 832, height: 480, length: 77 });
    expect(out["2"].inputs.text).toBe("a dancer");
    expect(out["8"].inputs.save_output).toBe(true);
    expect(motionGraph["8"].inputs.save_output).toBe(false);
  });

  it("leaves the file's inputs when the run has none", () => {
    const out = injectForLane(motionGraph, findSlots(motionGraph), {});
    expect(out["4"].inputs.image).toBe("saved_character.png");
    expect(out["7"].inputs.seed).toBe(11);
  });
});
