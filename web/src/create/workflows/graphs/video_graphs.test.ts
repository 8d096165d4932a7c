import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { categorizeNodes } from "../../../comfy";
import { setModelFolderReader, setNodeCatalogueReader, type NodeCatalogue } from "../../../comfy/models";
import { FASTH3_NEEDS_UPDATE, LTX25_NEEDS_UPDATE, WorkflowUnavailableError } from "../errors";
import { WorkflowGraph, type Workflow } from "../graph";
import type { RenderRequest } from "../request";
import {
  buildDedicatedVideoWorkflow,
  buildVaceReferenceWorkflow,
  FASTH3_IMAGE_REFUSAL,
  LTX25_DEV_REFUSAL,
  LTX25_FIRST_PASS_SIGMAS,
  LTX25_NO_UPSCALER,
  LTX25_SECOND_PASS_SIGMAS,
  requireNodes,
  saveVideoWithFallback,
  snapLtx25Length,
  snapMiniMaxH3Length,
  snapWanLength,
  VACE_DEFAULT_PROMPT,
  VACE_NO_PICTURE,
  type DedicatedVideoStrategy,
} from ".";
import { FIXTURE_FOLDERS, fullCatalogue, without } from "./testing/node_fixture";
import { graphFaults, graphShape, idsOf, only } from "./testing/validate_graph";

let folders: Record<string, string[]> = FIXTURE_FOLDERS;
beforeEach(() => {
  folders = FIXTURE_FOLDERS;
  setModelFolderReader(async (folder) => folders[folder] ?? []);
});
afterEach(() => {
  setModelFolderReader(null);
  setNodeCatalogueReader(null);
});

const LTX_UPSCALER = "ltx-2.5-latent-spatial-upscaler-x2-bf16-1.0.safetensors";
const FULL = fullCatalogue({ latentUpscalers: ["ltx-2-latent-upscaler.safetensors", LTX_UPSCALER] });

function request(model: string, extra: Partial<RenderRequest> = {}): RenderRequest {
  return {
    model,
    prompt: "A fox runs through snow",
    negativePrompt: "",
    seed: 7,
    steps: 20,
    cfgScale: 5,
    sampler: "euler",
    scheduler: "simple",
    width: 0,
    height: 0,
    batchSize: 1,
    frames: 49,
    fps: 16,
    ...extra,
  };
}

function build(strategy: DedicatedVideoStrategy, r: RenderRequest, nodes: NodeCatalogue = FULL): Promise<Workflow> {
  return buildDedicatedVideoWorkflow(strategy, { request: r, seed: r.seed, modelType: strategy, groups: categorizeNodes(nodes), nodes });
}

async function valid(strategy: DedicatedVideoStrategy, r: RenderRequest, nodes: NodeCatalogue = FULL): Promise<Workflow> {
  const workflow = await build(strategy, r, nodes);
  expect(graphFaults(workflow, nodes)).toEqual([]);
  return workflow;
}

async function failure(run: () => Promise<unknown>): Promise<Error> {
  try {
    await run();
  } catch (error) {
    return error as Error;
  }
  throw new Error("expected the build to fail");
}

describe("frame snapping", () => {
  it.each([
    [49, 49],
    [50, 49],
    [51, 53],
    [0, 5],
    [Number.NaN, 49],
    [81.4, 81],
  ])("snapWanLength(%s) = %s", (frames, snapped) => expect(snapWanLength(frames)).toBe(snapped));

  it.each([
    [121, 121],
    [100, 97],
    [1, 9],
    [0, 121],
    [undefined, 121],
    [-5, 121],
  ])("snapLtx25Length(%s) = %s", (frames, snapped) => expect(snapLtx25Length(frames)).toBe(snapped));

  it.each([
    [124, 124],
    [125, 141],
    [1, 5],
    [Number.POSITIVE_INFINITY, 124],
    [362, 362],
  ])("snapMiniMaxH3Length(%s) = %s", (frames, snapped) => expect(snapMiniMaxH3Length(frames)).toBe(snapped));
});

describe("node checks and saving", () => {
  it("names every missing class once in the update text", () => {
    let caught: unknown;
    try {
      requireNodes(without(FULL, "CreateVideo", "SaveVideo"), ["CreateVideo", "SaveVideo", "CreateVideo", "KSampler"], "This video output");
    } catch (error) {
      caught = error;
    }
    expect(caught).toBeInstanceOf(WorkflowUnavailableError);
    expect((caught as WorkflowUnavailableError).message).toBe(
      "This video output needs ComfyUI nodes this install does not have yet (CreateVideo, SaveVideo). Update ComfyUI (Settings, AI Backends, Update ComfyUI), restart it, then generate again.",
    );
    expect((caught as WorkflowUnavailableError).needsComfyUpdate).toBe(true);
    expect((caught as WorkflowUnavailableError).strategy).toBe("unavailable");
  });

  it.each([
    { missing: [], saver: "VHS_VideoCombine", fpsKey: "frame_rate" },
    { missing: ["VHS_VideoCombine"], saver: "SaveAnimatedWEBP", fpsKey: "fps" },
    { missing: ["VHS_VideoCombine", "SaveAnimatedWEBP"], saver: "SaveImage", fpsKey: null },
  ])("saves with $saver when the catalogue lacks $missing", ({ missing, saver, fpsKey }) => {
    const g = new WorkflowGraph();
    const id = saveVideoWithFallback(g, ["9", 0], 12, "Sunset, over the bay!", without(FULL, ...missing));
    const saved = g.toWorkflow()[id];
    expect(saved.class_type).toBe(saver);
    expect(saved.inputs.filename_prefix).toBe("sunset_over_the_bay__vid");
    if (fpsKey) expect(saved.inputs[fpsKey]).toBe(12);
  });

  it("an SVD graph on a ComfyUI without VideoHelperSuite ends in animated WebP and still validates", async () => {
    const nodes = without(FULL, "VHS_VideoCombine");
    const w = await valid("svd", request("svd_xt_1_1.safetensors", { inputImage: "cat.png" }), nodes);
    expect(idsOf(w, "SaveAnimatedWEBP")).toHaveLength(1);
  });

  it("a graph that would name a class this ComfyUI lacks is refused with the update text", async () => {
    const error = await failure(() => build("wan22", request("wan2.2_ti2v_5B.safetensors"), without(FULL, "ModelSamplingSD3")));
    expect(error).toBeInstanceOf(WorkflowUnavailableError);
    expect(error.message).toMatch(/^Wan 2\.2 needs ComfyUI nodes this install does not have yet \(ModelSamplingSD3\)\. /);
  });
});

describe("Stable Video Diffusion", () => {
  it("wires the image-only checkpoint in creation order", async () => {
    const w = await valid("svd", request("svd_xt.safetensors", { inputImage: "cat.png", width: 1024, height: 576, frames: 25, fps: 6 }));
    expect(graphShape(w)).toEqual([
      "1 ImageOnlyCheckpointLoader",
      "2 LoadImage",
      "3 ImageScale",
      "4 SVD_img2vid_Conditioning",
      "5 VideoLinearCFGGuidance",
      "6 KSampler",
      "7 VAEDecodeTiled",
      "8 VHS_VideoCombine",
    ]);
    expect(w["4"].inputs).toMatchObject({ video_frames: 25, motion_bucket_id: 90, fps: 6, augmentation_level: 0 });
  });

  it("without an input image loads the placeholder name and decodes untiled where tiling is missing", async () => {
    const nodes = without(FULL, "VAEDecodeTiled");
    const w = await valid("svd", request("svd.safetensors", { motionBucketId: 127 }), nodes);
    expect(only(w, "LoadImage").inputs.image).toBe("input_image.png");
    expect(only(w, "SVD_img2vid_Conditioning").inputs.motion_bucket_id).toBe(127);
    expect(idsOf(w, "VAEDecode")).toHaveLength(1);
  });
});

describe("Wan 2.2 TI2V-5B", () => {
  it("snaps 1000×560 to 992×576 and takes the Wan 2.2 VAE", async () => {
    const w = await valid("wan22", request("wan2.2_ti2v_5B_fp16.safetensors", { width: 1000, height: 560, frames: 50 }));
    expect(only(w, "Wan22ImageToVideoLatent").inputs).toMatchObject({ width: 992, height: 576, length: 49, batch_size: 1 });
    expect(only(w, "VAELoader").inputs.vae_name).toBe("wan2.2_vae.safetensors");
    expect(only(w, "CLIPLoader").inputs).toEqual({ clip_name: "umt5_xxl_fp8_e4m3fn_scaled.safetensors", type: "wan", device: "default" });
  });

  it("chains LoRAs by the names given and starts from the scaled input image", async () => {
    const w = await valid(
      "wan22",
      request("wan2.2_ti2v_5B_fp16.safetensors", { inputImage: "start.png", lora: "a.safetensors; b", loraStrength: [1] }),
    );
    expect(graphShape(w)).toEqual([
      "1 UNETLoader",
      "2 CLIPLoader",
      "3 VAELoader",
      "4 CLIPTextEncode",
      "5 CLIPTextEncode",
      "6 LoraLoaderModelOnly",
      "7 LoraLoaderModelOnly",
      "8 ModelSamplingSD3",
      "9 LoadImage",
      "10 ImageScale",
      "11 Wan22ImageToVideoLatent",
      "12 KSampler",
      "13 VAEDecodeTiled",
      "14 VHS_VideoCombine",
    ]);
    expect(w["6"].inputs).toEqual({ lora_name: "a.safetensors", strength_model: 1, model: ["1", 0] });
    expect(w["7"].inputs).toEqual({ lora_name: "b", strength_model: 0.8, model: ["6", 0] });
    expect(w["11"].inputs.start_image).toEqual(["10", 0]);
  });

  it("passes a missing companion file on as the finder's own text", async () => {
    folders = { ...FIXTURE_FOLDERS, vae: ["wan_2.1_vae.safetensors"] };
    const error = await failure(() => build("wan22", request("wan2.2_ti2v_5B.safetensors")));
    expect(error).not.toBeInstanceOf(WorkflowUnavailableError);
    expect(error.message).toBe('No Wan 2.2 VAE found. Download "wan2.2_vae.safetensors" from the Model Manager.');
  });
});

describe("FramePack", () => {
  it("keeps ids 1–8 for the main nodes and numbers the rest after them", async () => {
    const w = await valid("framepack", request("FramePackI2V_HY_bf16.safetensors", { inputImage: "me.png", fps: 0, frames: 0, cfgScale: 0 }));
    expect(graphShape(w)).toEqual([
      "1 LoadFramePackModel",
      "2 DualCLIPLoader",
      "3 CLIPVisionLoader",
      "4 VAELoader",
      "5 LoadImage",
      "6 CLIPTextEncode",
      "7 FramePackSampler",
      "8 VAEDecodeTiled",
      "9 ImageScale",
      "10 CLIPVisionEncode",
      "11 VAEEncode",
      "12 CLIPTextEncode",
      "13 VHS_VideoCombine",
    ]);
    expect(w["7"].inputs).toMatchObject({
      positive: ["6", 0],
      negative: ["12", 0],
      start_latent: ["11", 0],
      image_embeds: ["10", 0],
      cfg: 1,
      total_second_length: 49 / 16,
    });
    expect(w["9"].inputs).toMatchObject({ width: 640, height: 640 });
    expect(w["2"].inputs).toEqual({ clip_name1: "clip_l.safetensors", clip_name2: "llava_llama3_fp8_scaled.safetensors", type: "hunyuan_video" });
  });
});

describe("MiniMax H3 and FastH3", () => {
  const turbo = "minimax_h3_turbo_4_steps.safetensors";

  it("image to video: first frame, sound decoded beside the frames, saved as one video", async () => {
    const w = await valid("minimaxh3", request("minimax_h3_i2v_bf16.safetensors", { inputImage: "a.png", width: 1000, height: 500, frames: 125, fps: 0 }));
    const conditioning = only(w, "MiniMaxH3ImageToVideo");
    expect(conditioning.inputs).toMatchObject({ width: 992, height: 512, length: 141, prompt: "A fox runs through snow" });
    expect(conditioning.inputs.first_frame).toEqual([idsOf(w, "ImageScale")[0], 0]);
    expect(only(w, "CreateVideo").inputs).toMatchObject({ fps: 24, audio: [idsOf(w, "VAEDecodeAudio")[0], 0] });
    expect(only(w, "BasicScheduler").inputs.steps).toBe(20);
  });

  it("text to video in creation order", async () => {
    const w = await valid("minimaxh3", request("minimax_h3_t2v_bf16.safetensors"));
    expect(graphShape(w)).toEqual([
      "1 UNETLoader",
      "2 CLIPLoader",
      "3 VAELoader",
      "4 VAELoader",
      "5 MiniMaxH3ImageToVideo",
      "6 BasicGuider",
      "7 BasicScheduler",
      "8 KSamplerSelect",
      "9 RandomNoise",
      "10 SamplerCustomAdvanced",
      "11 VAEDecode",
      "12 VAEDecodeAudio",
      "13 CreateVideo",
      "14 SaveVideo",
    ]);
    expect(w["2"].inputs).toMatchObject({ type: "minimax" });
    expect(w["5"].inputs).not.toHaveProperty("first_frame");
    expect(w["8"].inputs).toEqual({ sampler_name: "euler" });
    expect(w["10"].inputs.latent_image).toEqual(["5", 1]);
    expect(w["12"].inputs).toEqual({ samples: ["10", 0], vae: ["4", 0] });
  });

  it("a turbo LoRA sets the steps of MiniMax H3", async () => {
    const w = await valid("minimaxh3", request("minimax_h3_t2v.safetensors", { lora: [turbo] }));
    expect(only(w, "BasicScheduler").inputs.steps).toBe(4);
    expect(only(w, "LoraLoaderModelOnly").inputs.lora_name).toBe(turbo);
  });

  it("FastH3 runs 8 steps, drops the turbo LoRA and patches the model in order", async () => {
    const w = await valid("minimaxh3", request("fasth3_t2v_bf16.safetensors", { lora: [turbo, "style.safetensors"] }));
    expect(only(w, "BasicScheduler").inputs.steps).toBe(8);
    expect(only(w, "LoraLoaderModelOnly").inputs.lora_name).toBe("style.safetensors");
    const shift = idsOf(w, "MiniMaxH3SigmaShift")[0];
    const sparse = idsOf(w, "BlockSparseAttention")[0];
    expect(w[sparse].inputs.model).toEqual([shift, 0]);
    expect(only(w, "BasicGuider").inputs.model).toEqual([sparse, 0]);
  });

  it("reference mode feeds the picture as the first reference and adds the audio VAE", async () => {
    const w = await valid("minimaxh3", request("minimax_h3_ref2va_bf16.safetensors", { inputImage: "face.png" }));
    const conditioning = only(w, "MiniMaxH3ReferenceToVideo");
    expect(conditioning.inputs["ref_images.ref_image_0"]).toEqual([idsOf(w, "ImageScale")[0], 0]);
    expect(conditioning.inputs.ref_image_size).toBe("match");
    expect(conditioning.inputs.audio_vae).toEqual([idsOf(w, "VAELoader")[1], 0]);
  });

  it.each([
    { name: "FastH3 from an image", model: "fasth3_bf16.safetensors", nodes: FULL, extra: { inputImage: "a.png" }, text: FASTH3_IMAGE_REFUSAL, update: false },
    { name: "FastH3 on an older ComfyUI", model: "fasth3_bf16.safetensors", nodes: without(FULL, "BlockSparseAttention"), extra: {}, text: FASTH3_NEEDS_UPDATE, update: true },
  ])("refuses $name", async ({ model, nodes, extra, text, update }) => {
    const error = await failure(() => build("minimaxh3", request(model, extra), nodes));
    expect(error).toBeInstanceOf(WorkflowUnavailableError);
    expect(error.message).toBe(text);
    expect((error as WorkflowUnavailableError).needsComfyUpdate).toBe(update);
  });
});

describe("LTX 2.5", () => {
  const model = "ltx-2.5-distilled-bf16.safetensors";

  it("samples the first pass at half size and the second after the latent upsample", async () => {
    const w = await valid("ltx25", request(model, { width: 1280, height: 704, frames: 100, fps: 0 }));
    expect(graphShape(w)).toEqual([
      "1 UNETLoader",
      "2 CLIPLoader",
      "3 VAELoader",
      "4 VAELoader",
      "5 LatentUpscaleModelLoader",
      "6 CLIPTextEncode",
      "7 CLIPTextEncode",
      "8 LTXVConditioning",
      "9 EmptyLTXVLatentVideo",
      "10 LTXVEmptyLatentAudio",
      "11 LTXVConcatAVLatent",
      "12 LTXVDualCFGGuider",
      "13 KSamplerSelect",
      "14 ManualSigmas",
      "15 RandomNoise",
      "16 SamplerCustomAdvanced",
      "17 LTXVSeparateAVLatent",
      "18 LTXVLatentUpsampler",
      "19 LTXVConcatAVLatent",
      "20 LTXVDualCFGGuider",
      "21 KSamplerSelect",
      "22 ManualSigmas",
      "23 RandomNoise",
      "24 SamplerCustomAdvanced",
      "25 LTXVSeparateAVLatent",
      "26 VAEDecodeTiled",
      "27 LTXVAudioVAEDecode",
      "28 CreateVideo",
      "29 SaveVideo",
    ]);
    expect(only(w, "EmptyLTXVLatentVideo").inputs).toEqual({ width: 640, height: 352, length: 97, batch_size: 1 });
    expect(only(w, "LTXVEmptyLatentAudio").inputs).toMatchObject({ frames_number: 97, frame_rate: 24 });
    expect(only(w, "LatentUpscaleModelLoader").inputs.model_name).toBe(LTX_UPSCALER);
    const sigmas = idsOf(w, "ManualSigmas").map((id) => w[id].inputs.sigmas);
    expect(sigmas).toEqual([LTX25_FIRST_PASS_SIGMAS, LTX25_SECOND_PASS_SIGMAS]);
    const [firstSplit, secondSplit] = idsOf(w, "LTXVSeparateAVLatent");
    const upsampler = only(w, "LTXVLatentUpsampler");
    expect(upsampler.inputs.samples).toEqual([firstSplit, 0]);
    const secondJoin = w[idsOf(w, "LTXVConcatAVLatent")[1]];
    expect(secondJoin.inputs.audio_latent).toEqual([firstSplit, 1]);
    expect(only(w, "VAEDecodeTiled").inputs).toMatchObject({ samples: [secondSplit, 0], tile_size: 512, temporal_overlap: 16 });
    expect(only(w, "LTXVAudioVAEDecode").inputs.samples).toEqual([secondSplit, 1]);
    const noise = idsOf(w, "RandomNoise").map((id) => w[id].inputs.noise_seed);
    expect(noise).toEqual([7, 7]);
  });

  it("injects the picture into both passes, at 0.7 then 1", async () => {
    const w = await valid("ltx25", request(model, { inputImage: "still.png" }));
    const injections = idsOf(w, "LTXVImgToVideoInplace").map((id) => w[id].inputs);
    expect(injections.map((i) => i.strength)).toEqual([0.7, 1]);
    expect(injections[1].latent).toEqual([idsOf(w, "LTXVLatentUpsampler")[0], 0]);
    expect(only(w, "LTXVPreprocess").inputs).toMatchObject({ image: [idsOf(w, "ImageScale")[0], 0], img_compression: 18 });
  });

  it.each([
    { name: "without LTXVDualCFGGuider", model, nodes: without(FULL, "LTXVDualCFGGuider"), text: LTX25_NEEDS_UPDATE, typed: true },
    { name: "a dev file", model: "ltx-2.5-dev-bf16.safetensors", nodes: FULL, text: LTX25_DEV_REFUSAL, typed: true },
    { name: "no latent upscaler", model, nodes: fullCatalogue({ latentUpscalers: ["ltx-2-spatial-upscaler.safetensors"] }), text: LTX25_NO_UPSCALER, typed: false },
  ])("refuses $name", async ({ model: file, nodes, text, typed }) => {
    const error = await failure(() => build("ltx25", request(file), nodes));
    expect(error.message).toBe(text);
    expect(error instanceof WorkflowUnavailableError).toBe(typed);
  });
});

describe("Wan VACE reference", () => {
  const groups = categorizeNodes(FULL);

  it("encodes the default prompt when none is given and trims by the VACE node's count", async () => {
    const w = await buildVaceReferenceWorkflow(request("wan2.1_vace_14B_fp16.safetensors", { prompt: "  ", inputImage: "me.png", frames: 0 }), 3, groups, FULL);
    expect(graphFaults(w, FULL)).toEqual([]);
    expect(graphShape(w)).toEqual([
      "1 UNETLoader",
      "2 CLIPLoader",
      "3 VAELoader",
      "4 CLIPTextEncode",
      "5 CLIPTextEncode",
      "6 LoadImage",
      "7 ImageScale",
      "8 WanVaceToVideo",
      "9 ModelSamplingSD3",
      "10 KSampler",
      "11 TrimVideoLatent",
      "12 VAEDecodeTiled",
      "13 VHS_VideoCombine",
    ]);
    expect(w["4"]).toEqual({ class_type: "CLIPTextEncode", inputs: { text: VACE_DEFAULT_PROMPT, clip: ["2", 0] } });
    const vace = idsOf(w, "WanVaceToVideo")[0];
    expect(w[vace].inputs).toMatchObject({ width: 832, height: 480, length: 81, strength: 1 });
    expect(only(w, "TrimVideoLatent").inputs.trim_amount).toEqual([vace, 3]);
    expect(only(w, "KSampler").inputs).toMatchObject({ seed: 3, latent_image: [vace, 2], denoise: 1 });
  });

  it("asks for the picture before anything else", async () => {
    const error = await failure(() => buildVaceReferenceWorkflow(request("wan2.1_vace_14B.safetensors"), 3, groups, {}));
    expect(error.message).toBe(VACE_NO_PICTURE);
  });
});
