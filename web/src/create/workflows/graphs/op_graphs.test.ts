import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setModelFolderReader, setNodeCatalogueReader, type NodeCatalogue } from "../../../comfy/models";
import { WorkflowUnavailableError, YUE2_NEEDS_UPDATE } from "../errors";
import type { Workflow } from "../graph";
import {
  buildLocalOpWorkflow,
  buildLocalUpscaleWorkflow,
  defaultUpscaleModel,
  isAceStep15,
  MOTION_DEFAULT_PROMPT,
  musicDuration,
  NO_CHARACTER_IMAGE_TEXT,
  NO_DRIVING_VIDEO_TEXT,
  NO_POSE_EXTRACTOR_TEXT,
  NO_PORTRAIT_TEXT,
  NO_VOICE_TEXT,
  TALKING_DEFAULT_PROMPT,
  upscaleFactorFor,
  upscaleFactorFromName,
  upscaleMethodFor,
  upscaleModelDisplayName,
  upscaleTooLargeText,
  type OpRenderRequest,
  type UpscaleRequest,
} from ".";
import { FIXTURE_FOLDERS, fullCatalogue, without, withChoices } from "./testing/node_fixture";
import { graphFaults, graphShape, idsOf, only } from "./testing/validate_graph";

let nodes: NodeCatalogue = fullCatalogue();
let lookups: string[] = [];
beforeEach(() => {
  nodes = fullCatalogue();
  lookups = [];
  setNodeCatalogueReader(async () => nodes);
  setModelFolderReader(async (folder) => {
    lookups.push(folder);
    return FIXTURE_FOLDERS[folder] ?? [];
  });
});
afterEach(() => {
  setModelFolderReader(null);
  setNodeCatalogueReader(null);
});

function op(extra: Partial<OpRenderRequest> & Pick<OpRenderRequest, "op" | "model">): OpRenderRequest {
  return {
    prompt: "Lo-fi beat, rainy night",
    negativePrompt: "",
    seed: 11,
    steps: 30,
    cfgScale: 5,
    sampler: "euler",
    scheduler: "simple",
    width: 0,
    height: 0,
    frames: 0,
    fps: 0,
    ...extra,
  };
}

async function valid(request: OpRenderRequest): Promise<Workflow> {
  const workflow = await buildLocalOpWorkflow(request);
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

describe("music", () => {
  it.each([
    [0, 120],
    [undefined, 120],
    [Number.NaN, 120],
    [900, 600],
    [2, 5],
    [95.5, 95.5],
  ])("seconds %s run %s", (seconds, duration) => expect(musicDuration(seconds)).toBe(duration));

  it.each([
    ["ace_step_1.5_turbo.safetensors", true],
    ["ACE-Step-v1-5.safetensors", true],
    ["acestep15_base.safetensors", true],
    ["ace_step_v1_3.5b.safetensors", false],
    ["ace_step_v1.safetensors", false],
    ["v1.5_ace_step_base.safetensors", false],
  ])("%s is ACE-Step 1.5: %s", (file, v15) => expect(isAceStep15(file)).toBe(v15));

  it("ACE-Step 1.5 turbo: the 1.5 classes, at most 10 steps, cfg 1, and the track length in both places", async () => {
    const w = await valid(op({ op: "music", model: "ace_step_1.5_turbo.safetensors", seconds: 900, lyrics: "[verse] la la" }));
    expect(graphShape(w)).toEqual([
      "1 CheckpointLoaderSimple",
      "2 TextEncodeAceStepAudio1.5",
      "3 ConditioningZeroOut",
      "4 ModelSamplingSD3",
      "5 EmptyAceStep1.5LatentAudio",
      "6 KSampler",
      "7 VAEDecodeAudio",
      "8 SaveAudioMP3",
    ]);
    expect(w["2"].inputs).toMatchObject({ tags: "Lo-fi beat, rainy night", lyrics: "[verse] la la", duration: 600, seed: 11 });
    expect(w["5"].inputs).toEqual({ seconds: 600, batch_size: 1 });
    expect(w["6"].inputs).toMatchObject({ steps: 10, cfg: 1, sampler_name: "euler", scheduler: "simple", model: ["4", 0] });
    expect(w["8"].inputs).toEqual({ audio: ["7", 0], filename_prefix: "lo_fi_beat_rainy_night", quality: "V0" });
  });

  it("ACE-Step 1 keeps the request's steps and cfg and encodes the negative as text", async () => {
    const w = await valid(op({ op: "music", model: "ace_step_v1_3.5b.safetensors", negativePrompt: "noise", seconds: 30 }));
    const encoders = idsOf(w, "TextEncodeAceStepAudio").map((id) => w[id].inputs);
    expect(encoders).toEqual([
      { clip: ["1", 1], tags: "Lo-fi beat, rainy night", lyrics: "", lyrics_strength: 1 },
      { clip: ["1", 1], tags: "noise", lyrics: "", lyrics_strength: 1 },
    ]);
    expect(only(w, "KSampler").inputs).toMatchObject({ steps: 30, cfg: 5 });
  });

  it("a turbo file asked for fewer steps keeps them", async () => {
    const w = await valid(op({ op: "music", model: "ace_step_1.5_turbo.safetensors", steps: 6 }));
    expect(only(w, "KSampler").inputs.steps).toBe(6);
  });

  it("YuE2: the generator's length drives the latent", async () => {
    const w = await valid(op({ op: "music", model: "yue2_7b_bf16.safetensors", seconds: 2 }));
    expect(graphShape(w)).toEqual([
      "1 CheckpointLoaderSimple",
      "2 YuE2GenerateMusic",
      "3 ConditioningZeroOut",
      "4 EmptyYuE2LatentAudio",
      "5 KSampler",
      "6 VAEDecodeAudio",
      "7 SaveAudioMP3",
    ]);
    expect(w["2"].inputs).toMatchObject({ max_duration: 5, lyrics: "", abc: "", mode: "full" });
    expect(w["4"].inputs).toEqual({ seconds: ["2", 1], batch_size: 1 });
    expect(w["5"].inputs).toMatchObject({ steps: 32, cfg: 1, sampler_name: "dpm_2", scheduler: "sgm_uniform" });
  });

  it("YuE2 on a ComfyUI without its generator asks for an update", async () => {
    nodes = without(fullCatalogue(), "YuE2GenerateMusic");
    const error = await failure(() => buildLocalOpWorkflow(op({ op: "music", model: "yue2_7b.safetensors" })));
    expect(error).toBeInstanceOf(WorkflowUnavailableError);
    expect(error.message).toBe(YUE2_NEEDS_UPDATE);
    expect((error as WorkflowUnavailableError).needsComfyUpdate).toBe(true);
  });
});

describe("talking character", () => {
  const model = "wan2.2_s2v_14B_bf16.safetensors";

  it.each([
    { missing: "voice", extra: { refImage: "face.png" }, text: NO_VOICE_TEXT },
    { missing: "portrait", extra: { audioFile: "voice.wav" }, text: NO_PORTRAIT_TEXT },
  ])("without a $missing fails before any file look-up", async ({ extra, text }) => {
    const error = await failure(() => buildLocalOpWorkflow(op({ op: "lipsync", model, ...extra })));
    expect(error.message).toBe(text);
    expect(lookups).toEqual([]);
  });

  it("drives the portrait with the voice and saves the voice as the sound track", async () => {
    const w = await valid(op({ op: "lipsync", model, prompt: "", audioFile: "voice.wav", refImage: "face.png", width: 838, height: 470, frames: 121 }));
    expect(graphShape(w)).toEqual([
      "1 UNETLoader",
      "2 CLIPLoader",
      "3 VAELoader",
      "4 CLIPTextEncode",
      "5 CLIPTextEncode",
      "6 LoadAudio",
      "7 AudioEncoderLoader",
      "8 AudioEncoderEncode",
      "9 LoadImage",
      "10 ImageScale",
      "11 WanSoundImageToVideo",
      "12 ModelSamplingSD3",
      "13 KSampler",
      "14 VAEDecodeTiled",
      "15 CreateVideo",
      "16 SaveVideo",
    ]);
    expect(only(w, "LoadAudio").inputs.audio).toBe("voice.wav");
    const texts = idsOf(w, "CLIPTextEncode").map((id) => w[id].inputs.text);
    expect(texts).toEqual([TALKING_DEFAULT_PROMPT, ""]);
    const sound = only(w, "WanSoundImageToVideo");
    expect(sound.inputs).toMatchObject({ width: 832, height: 464, length: 121, batch_size: 1 });
    expect(only(w, "CreateVideo").inputs).toMatchObject({ fps: 16, audio: [idsOf(w, "LoadAudio")[0], 0] });
    expect(only(w, "AudioEncoderLoader").inputs.audio_encoder_name).toBe("wav2vec2_large_english_fp16.safetensors");
  });
});

describe("motion control", () => {
  const inputs = { drivingVideo: "dance.mp4", refImage: "me.png" };

  it.each([
    { model: "wan2.1_vace_14B_fp16.safetensors", conditioning: "WanVaceToVideo", poseInput: "control_video" },
    { model: "wan2.2_animate_14B_bf16.safetensors", conditioning: "WanAnimateToVideo", poseInput: "pose_video" },
  ])("$model goes through $conditioning with the poses as $poseInput", async ({ model, conditioning, poseInput }) => {
    const w = await valid(op({ op: "motion", model, prompt: "", width: 480, height: 832, ...inputs }));
    expect(graphShape(w)).toEqual([
      "1 UNETLoader",
      "2 CLIPLoader",
      "3 VAELoader",
      "4 CLIPTextEncode",
      "5 CLIPTextEncode",
      "6 LoadVideo",
      "7 GetVideoComponents",
      "8 DWPreprocessor",
      "9 LoadImage",
      "10 ImageScale",
      `11 ${conditioning}`,
      "12 ModelSamplingSD3",
      "13 KSampler",
      "14 TrimVideoLatent",
      "15 VAEDecodeTiled",
      "16 CreateVideo",
      "17 SaveVideo",
    ]);
    const poses = idsOf(w, "DWPreprocessor")[0];
    const node = only(w, conditioning);
    expect(node.inputs[poseInput]).toEqual([poses, 0]);
    expect(node.inputs.reference_image).toEqual([idsOf(w, "ImageScale")[0], 0]);
    expect(w[poses].inputs.resolution).toBe(480);
    expect(only(w, "TrimVideoLatent").inputs.trim_amount).toEqual([idsOf(w, conditioning)[0], 3]);
    const components = idsOf(w, "GetVideoComponents")[0];
    expect(only(w, "CreateVideo").inputs.audio).toEqual([components, 1]);
    expect(w[idsOf(w, "CLIPTextEncode")[0]].inputs.text).toBe(MOTION_DEFAULT_PROMPT);
  });

  it("a ComfyUI that cannot save video with sound is told so before any file look-up", async () => {
    nodes = without(fullCatalogue(), "CreateVideo");
    const error = await failure(() => buildLocalOpWorkflow(op({ op: "motion", model: "wan2.2_animate.safetensors", ...inputs })));
    expect(error.message).toMatch(/^This video output needs ComfyUI nodes this install does not have yet \(CreateVideo\)\. /);
    expect(lookups).toEqual([]);
  });

  it("without DWPose offers the controlnet_aux pack", async () => {
    nodes = without(fullCatalogue(), "DWPreprocessor");
    const error = (await failure(() => buildLocalOpWorkflow(op({ op: "motion", model: "wan2.2_animate.safetensors", ...inputs })))) as WorkflowUnavailableError;
    expect(error.message).toBe(NO_POSE_EXTRACTOR_TEXT);
    expect(error.installHint?.pack).toBe("comfyui_controlnet_aux");
    expect(error.installHint?.url).toMatch(/^https:\/\//);
  });

  it.each([
    { extra: { refImage: "me.png" }, text: NO_DRIVING_VIDEO_TEXT },
    { extra: { drivingVideo: "dance.mp4" }, text: NO_CHARACTER_IMAGE_TEXT },
  ])("asks for the missing input: $text", async ({ extra, text }) => {
    const error = await failure(() => buildLocalOpWorkflow(op({ op: "motion", model: "wan2.2_animate.safetensors", ...extra })));
    expect(error.message).toBe(text);
    expect(error).not.toBeInstanceOf(WorkflowUnavailableError);
  });
});

describe("Enhance Image", () => {
  const upscale = (model: string, factor: number, listed = [model]): UpscaleRequest & { listed: string[] } => ({
    image: "photo.png",
    model,
    factor,
    sourceWidth: 1000,
    sourceHeight: 600,
    listed,
  });

  async function enhance({ listed, ...request }: UpscaleRequest & { listed: string[] }): Promise<Workflow> {
    nodes = fullCatalogue({ upscaleModels: listed });
    const w = await buildLocalUpscaleWorkflow(request);
    expect(graphFaults(w, nodes)).toEqual([]);
    return w;
  }

  it.each([
    { model: "4x_foo.pth", factor: 2, resize: { class_type: "ImageScaleBy", inputs: { image: ["3", 0], upscale_method: "area", scale_by: 0.5 } } },
    { model: "4x_foo.pth", factor: 4, resize: undefined },
    { model: "RealESRGAN_x2plus.pth", factor: 4, resize: { class_type: "ImageScaleBy", inputs: { image: ["3", 0], upscale_method: "lanczos", scale_by: 2 } } },
    {
      model: "SwinIR_large.pth",
      factor: 3,
      resize: { class_type: "ImageScale", inputs: { image: ["3", 0], upscale_method: "lanczos", width: 2000, height: 1200, crop: "disabled" } },
    },
  ])("$model at $factor x", async ({ model, factor, resize }) => {
    const w = await enhance(upscale(model, factor));
    expect(w["4"]).toEqual(resize);
    expect(w["5"]).toEqual({ class_type: "SaveImage", inputs: { images: [resize ? "4" : "3", 0], filename_prefix: "velto_ai_enhanced" } });
    expect(w["3"].inputs).toEqual({ upscale_model: ["2", 0], image: ["1", 0] });
  });

  it("a model ComfyUI no longer lists is refused by name", async () => {
    nodes = fullCatalogue({ upscaleModels: ["other.pth"] });
    const error = await failure(() => buildLocalUpscaleWorkflow(upscale("gone_4x.pth", 4)));
    expect(error).toBeInstanceOf(WorkflowUnavailableError);
    expect(error.message).toBe(
      "gone_4x.pth is no longer in ComfyUI's upscale model list. It may have been moved or deleted. Restart ComfyUI after adding files, then try again.",
    );
  });

  it("a resize method the node lacks falls back to bicubic, then to its first", () => {
    expect(upscaleMethodFor(0.5, ["nearest-exact", "bicubic"])).toBe("bicubic");
    expect(upscaleMethodFor(2, ["nearest-exact", "bilinear"])).toBe("nearest-exact");
    expect(upscaleMethodFor(2, [])).toBe("lanczos");
  });

  it("uses the method offered by this ComfyUI's resize node", async () => {
    nodes = withChoices(fullCatalogue({ upscaleModels: ["4x_foo.pth"] }), "ImageScaleBy", "upscale_method", ["nearest-exact", "bicubic"]);
    const w = await buildLocalUpscaleWorkflow(upscale("4x_foo.pth", 2));
    expect(w["4"].inputs.upscale_method).toBe("bicubic");
  });

  it.each([
    ["4x_foo.pth", 4],
    ["RealESRGAN_x4plus.safetensors", 4],
    ["models/2x-AnimeSharp.pth", 2],
    ["x8_thing.pth", 8],
    ["4xNomos8k.pth", null],
    ["ESRGAN_4x.pth", 4],
    ["v2x4.pth", 4],
    ["max4.pth", null],
    ["SwinIR.pth", null],
    ["9x_big.pth", null],
  ])("the factor of %s is %s", (name, factor) => expect(upscaleFactorFromName(name)).toBe(factor));

  it("factor, default model and display name", () => {
    expect([upscaleFactorFor(4), upscaleFactorFor(3), upscaleFactorFor("4"), upscaleFactorFor(undefined)]).toEqual([4, 2, 2, 2]);
    expect(defaultUpscaleModel(["a.pth", "up/RealESRGAN_X4PLUS.safetensors"])).toBe("up/RealESRGAN_X4PLUS.safetensors");
    expect(defaultUpscaleModel(["a.pth", "b.pth"])).toBe("a.pth");
    expect(defaultUpscaleModel([])).toBeNull();
    expect(upscaleModelDisplayName("upscale\\4x_UltraSharp.PTH")).toBe("4x_UltraSharp");
    expect(upscaleModelDisplayName("RealESRGAN_x4plus.safetensors")).toBe("RealESRGAN_x4plus");
  });

  it.each([
    { size: [3000, 3000], factor: 4, text: "At 4x this image would be 12000×12000, more than 8192 pixels a side. Try 2x or a smaller image." },
    { size: [5000, 1000], factor: 2, text: "At 2x this image would be 10000×2000, more than 8192 pixels a side. Try a smaller image." },
    { size: [2048, 1024], factor: 4, text: null },
    { size: [4096, 4096], factor: 2, text: null },
  ])("$size at $factor x: $text", ({ size: [w, h], factor, text }) => expect(upscaleTooLargeText(w, h, factor)).toBe(text));
});
