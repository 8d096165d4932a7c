// The dynamic builder end to end on scenario catalogues: every graph it
// answers is checked against the catalogue it was built from, the way
// ComfyUI would validate it, and the refusals carry what the fix-up needs.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setModelFolderReader, setNodeCatalogueReader } from "../../comfy/models";
import { buildDynamicWorkflow } from "./dynamic_workflow";
import { WorkflowUnavailableError } from "./errors";
import type { Workflow } from "./graph";
import { graphFaults, graphShape, idsOf, only } from "./graphs/testing/validate_graph";
import type { RenderRequest } from "./request";
import { scenarioCatalogue, scenarioFolders, type Scenario } from "./testing/generic_catalogue";

const vram = vi.hoisted(() => ({ gb: null as number | null }));
vi.mock("../../comfy/catalogue", async (original) => ({
  ...(await original<typeof import("../../comfy/catalogue")>()),
  getSystemVRAM: async () => vram.gb,
}));

const logs: string[] = [];
beforeEach(() => {
  logs.length = 0;
  vram.gb = null;
  vi.spyOn(console, "log").mockImplementation((...args: unknown[]) => void logs.push(args.join(" ")));
});
afterEach(() => {
  setNodeCatalogueReader(null);
  setModelFolderReader(null);
  vi.restoreAllMocks();
});

const IMAGE: RenderRequest = {
  model: "sdxl_base.safetensors",
  prompt: "A red fox, in snow!",
  negativePrompt: "blurry",
  seed: 42,
  steps: 25,
  cfgScale: 7,
  sampler: "euler",
  scheduler: "normal",
  width: 1024,
  height: 768,
  batchSize: 1,
};
const VIDEO: RenderRequest = { ...IMAGE, model: "wan2.1_t2v_1.3B.safetensors", frames: 33, fps: 16 };

const SDXL: Scenario = { checkpoints: ["sd15.safetensors", "sdxl_base.safetensors"], loras: ["detail.safetensors", "styles/ink.safetensors"], vaes: ["sdxl_vae.safetensors"] };
const WAN: Scenario = { unets: ["wan2.1_t2v_1.3B.safetensors", "wan2.1_i2v_14B.safetensors"], vaes: ["wan_2.1_vae.safetensors"], textEncoders: ["umt5_xxl_fp8_e4m3fn_scaled.safetensors"] };

async function build(request: Partial<RenderRequest>, scenario: Scenario, base = IMAGE, modelType?: string): Promise<Workflow> {
  const nodes = scenarioCatalogue(scenario);
  setNodeCatalogueReader(async () => nodes);
  const folders = scenarioFolders(scenario);
  setModelFolderReader(async (folder) => folders[folder] ?? []);
  const workflow = await buildDynamicWorkflow({ ...base, ...request }, modelType);
  expect(graphFaults(workflow, nodes)).toEqual([]);
  return workflow;
}

async function refusal(request: Partial<RenderRequest>, scenario: Scenario, base = IMAGE): Promise<WorkflowUnavailableError> {
  const caught = await build(request, scenario, base).then(
    () => null,
    (error: unknown) => error,
  );
  expect(caught).toBeInstanceOf(WorkflowUnavailableError);
  return caught as WorkflowUnavailableError;
}

describe("checkpoint images", () => {
  it("text to image is seven nodes in order, with both log lines", async () => {
    const workflow = await build({}, SDXL);
    expect(graphShape(workflow)).toEqual([
      "1 CheckpointLoaderSimple",
      "2 CLIPTextEncode",
      "3 CLIPTextEncode",
      "4 EmptyLatentImage",
      "5 KSampler",
      "6 VAEDecode",
      "7 SaveImage",
    ]);
    expect(workflow["5"].inputs).toMatchObject({ denoise: 1, seed: 42, latent_image: ["4", 0], model: ["1", 0] });
    expect(workflow["7"].inputs.filename_prefix).toBe("a_red_fox_in_snow");
    expect(logs).toEqual([
      "[dynamic-workflow] Strategy: checkpoint (CheckpointLoaderSimple available)",
      "[dynamic-workflow] Built 7 nodes: 1:CheckpointLoaderSimple → 2:CLIPTextEncode → 3:CLIPTextEncode → 4:EmptyLatentImage → 5:KSampler → 6:VAEDecode → 7:SaveImage",
    ]);
  });

  it("an edit with a denoise encodes the source; without one it stays text to image", async () => {
    const edit = await build({ inputImage: "src.png", denoise: 0.6 }, SDXL);
    expect(idsOf(edit, "EmptyLatentImage")).toEqual([]);
    expect(only(edit, "LoadImage").inputs.image).toBe("src.png");
    expect(only(edit, "KSampler").inputs).toMatchObject({ denoise: 0.6, latent_image: [idsOf(edit, "VAEEncode")[0], 0] });

    const plain = await build({ inputImage: "src.png" }, SDXL);
    expect(idsOf(plain, "LoadImage")).toEqual([]);
    expect(only(plain, "KSampler").inputs.denoise).toBe(1);
  });

  it("inpaints through VAEEncodeForInpaint without InpaintModelConditioning, and through it when present", async () => {
    const pathA = await build({ inputImage: "src.png", maskImage: "mask.png" }, { ...SDXL, without: ["InpaintModelConditioning"] });
    const encode = only(pathA, "VAEEncodeForInpaint");
    expect(encode.inputs.grow_mask_by).toBe(6);
    expect(encode._meta).toEqual({ title: "Inpaint Path A" });
    expect(only(pathA, "LoadImageMask").inputs).toEqual({ image: "mask.png", channel: "red" });
    expect(only(pathA, "KSampler").inputs.denoise).toBe(0.85);

    const pathB = await build({ inputImage: "src.png", maskImage: "mask.png", growMaskBy: 12, denoise: 0.7 }, SDXL);
    const [conditioning] = idsOf(pathB, "InpaintModelConditioning");
    expect(pathB[conditioning]._meta).toEqual({ title: "Inpaint Path B" });
    expect(only(pathB, "KSampler").inputs).toMatchObject({
      positive: [conditioning, 0],
      negative: [conditioning, 1],
      latent_image: [conditioning, 2],
      denoise: 0.7,
    });
  });

  it("chains LoRAs, skips CLIP layers and loads an override VAE", async () => {
    const workflow = await build({ lora: "detail; Ink", loraStrength: [1], clipSkip: 2, vae: "SDXL_VAE.safetensors" }, SDXL);
    const [first, second] = idsOf(workflow, "LoraLoader");
    expect(workflow[first].inputs).toMatchObject({ lora_name: "detail.safetensors", strength_model: 1, strength_clip: 1, model: ["1", 0], clip: ["1", 1] });
    expect(workflow[second].inputs).toMatchObject({ lora_name: "styles/ink.safetensors", strength_model: 0.8, model: [first, 0], clip: [first, 1] });
    const skip = only(workflow, "CLIPSetLastLayer");
    expect(skip.inputs).toEqual({ stop_at_clip_layer: -2, clip: [second, 1] });
    expect(only(workflow, "VAELoader").inputs.vae_name).toBe("sdxl_vae.safetensors");
    expect(only(workflow, "KSampler").inputs.model).toEqual([second, 0]);
  });

  it("refuses a LoRA or an override VAE that is not installed", async () => {
    expect((await refusal({ lora: "ghost" }, SDXL)).message).toBe(
      'LoRA "ghost" is not installed in ComfyUI. Installed LoRAs: detail.safetensors, styles/ink.safetensors. Put the .safetensors file into ComfyUI/models/loras and retry, or drop the lora setting.',
    );
    expect((await refusal({ vae: "other.safetensors" }, SDXL)).message).toBe(
      'VAE "other.safetensors" is not installed in ComfyUI. Installed VAEs: sdxl_vae.safetensors. Put the file into ComfyUI/models/vae and retry, or clear the VAE override.',
    );
  });

  it.each([
    ["unknown_model.safetensors", { unets: ["unknown_model.safetensors"] }, "Velto AI does not recognize which model family unknown_model.safetensors belongs to"],
    ["gone.safetensors", {}, "gone.safetensors is no longer in ComfyUI's model list."],
  ])("refuses %s when the checkpoint list lacks it", async (model, files, text) => {
    const error = await refusal({ model }, { ...SDXL, ...files });
    expect(error.message).toContain(text);
    expect(error.strategy).toBe("checkpoint");
  });

  it("refuses local inpainting on a family that is not wired for it", async () => {
    const error = await refusal(
      { model: "flux1-dev.safetensors", inputImage: "a.png", maskImage: "m.png" },
      { unets: ["flux1-dev.safetensors"], vaes: ["ae.safetensors"], textEncoders: ["t5xxl_fp16.safetensors", "clip_l.safetensors"] },
    );
    expect(error.message).toBe(
      "Local image editing needs an SD 1.5 / SDXL checkpoint. Pick a checkpoint model for Edit. FLUX and video models are not wired for local inpaint.",
    );
  });

  it("gives a negative seed a random one within ComfyUI's range", async () => {
    const seed = only(await build({ seed: -1 }, SDXL), "KSampler").inputs.seed as number;
    expect(Number.isInteger(seed) && seed >= 0 && seed < 2147483647).toBe(true);
  });
});

describe("UNet families", () => {
  const FLUX: Scenario = { unets: ["flux1-dev.safetensors"], vaes: ["ae.safetensors"], textEncoders: ["clip_l.safetensors", "t5xxl_fp8_e4m3fn.safetensors"] };

  it("FLUX loads its T5 and CLIP-L pair with DualCLIPLoader, or one encoder without it", async () => {
    const dual = await build({ model: "flux1-dev.safetensors" }, FLUX);
    expect(only(dual, "DualCLIPLoader").inputs).toEqual({ clip_name1: "t5xxl_fp8_e4m3fn.safetensors", clip_name2: "clip_l.safetensors", type: "flux" });
    expect(idsOf(dual, "EmptySD3LatentImage")).toHaveLength(1);

    const single = await build({ model: "flux1-dev.safetensors" }, { ...FLUX, without: ["DualCLIPLoader"] });
    expect(only(single, "CLIPLoader").inputs).toEqual({ clip_name: "t5xxl_fp8_e4m3fn.safetensors", type: "flux", device: "default" });
  });

  it("Lumina 2 prompts carry the system lines", async () => {
    const workflow = await build(
      { model: "lumina_2.safetensors", prompt: "a cat", negativePrompt: "" },
      { unets: ["lumina_2.safetensors"], vaes: ["ae.safetensors"], textEncoders: ["gemma_2_2b_fp16.safetensors"] },
    );
    const [positive, negative] = idsOf(workflow, "CLIPTextEncode").map((id) => workflow[id].inputs.text);
    expect(positive).toBe(
      "You are an assistant designed to generate superior images with the superior degree of image-text alignment based on textual prompts or user prompts. <Prompt Start> a cat",
    );
    expect(negative).toBe("You are an assistant designed to generate low-quality images based on textual prompts <Prompt Start> ");
    expect(only(workflow, "CLIPLoader").inputs.type).toBe("lumina2");
    expect(only(workflow, "ModelSamplingAuraFlow").inputs.shift).toBe(6);
  });

  it.each([
    [1, "ConditioningZeroOut"],
    [3.5, "CLIPTextEncode"],
  ])("Krea 2 at cfg %d takes its negative from %s", async (cfgScale, negativeClass) => {
    const workflow = await build(
      { model: "krea2_dev.safetensors", cfgScale },
      { unets: ["krea2_dev.safetensors"], vaes: ["krea_vae.safetensors"], textEncoders: ["qwen3vl_4b_fp8_scaled.safetensors"] },
    );
    const negative = only(workflow, "KSampler").inputs.negative as [string, number];
    expect(workflow[negative[0]].class_type).toBe(negativeClass);
  });

  it("refuses a text encoder type the loader does not know", async () => {
    const error = await refusal(
      { model: "krea2_dev.safetensors" },
      { unets: ["krea2_dev.safetensors"], vaes: ["krea_vae.safetensors"], textEncoders: ["qwen3vl_4b.safetensors"], clipTypes: ["flux", "wan"] },
    );
    expect(error.message).toBe('Your ComfyUI is too old for krea2 models (its text encoder loader has no "krea2" type). Update ComfyUI, then try again.');
    expect(error.needsComfyUpdate).toBe(true);
  });

  it("a GGUF file without the GGUF pack names the pack", async () => {
    const error = await refusal({ model: "wan2.1_t2v_14B-Q4_K_M.gguf" }, { ...WAN, ggufUnets: ["wan2.1_t2v_14B-Q4_K_M.gguf"], without: ["UnetLoaderGGUF"] }, VIDEO);
    expect(error.message).toBe(
      "This model is a GGUF quant, which needs the ComfyUI-GGUF node pack. Install it from the model card, or pick the safetensors variant.",
    );
    expect(error.installHint).toEqual({ pack: "ComfyUI-GGUF", url: "https://github.com/city96/ComfyUI-GGUF" });
  });

  it("a missing auxiliary file becomes a download offer", async () => {
    const error = await refusal({}, { ...WAN, textEncoders: ["clip_l.safetensors"] }, VIDEO);
    expect(error.message).toBe('No Wan text encoder found. Download "umt5_xxl_fp8_e4m3fn_scaled.safetensors" from the Model Manager.');
    expect(error.strategy).toBe("unet_video");
    expect(error.missing.map((m) => [m.downloadFilename, m.subfolder])).toEqual([["umt5_xxl_fp8_e4m3fn_scaled.safetensors", "text_encoders"]]);
  });

  it.each([
    ["qwenimage", { model: "qwen_image_2.1.safetensors" }, { without: ["TextEncodeQwenImage21"] }, "Qwen-Image 2.1 needs ComfyUI 0.37.0 or newer. Update ComfyUI in Settings.", true],
    ["unknown", { model: "mystery.safetensors" }, { unets: ["mystery.safetensors"], without: ["CheckpointLoaderSimple"] }, "Velto AI could not determine this model's architecture", false],
  ])("an unavailable %s strategy refuses with its reason", async (_type, request, scenario, text, update) => {
    const error = await refusal(request, scenario as Scenario);
    expect(error.message).toContain(text);
    expect(error.strategy).toBe("unavailable");
    expect(error.needsComfyUpdate).toBe(update);
  });
});

describe("families with their own loader set", () => {
  it("an SDXL file among the diffusion models loads as a UNet with its own picks", async () => {
    const workflow = await build(
      { model: "sdxl_unet.safetensors" },
      { unets: ["sdxl_unet.safetensors"], textEncoders: ["clip_g.safetensors", "clip_l.safetensors"], vaes: ["ae.safetensors", "sdxl_vae.safetensors"] },
    );
    expect(logs[0]).toContain("Strategy: checkpoint");
    expect(graphShape(workflow).slice(0, 3)).toEqual(["1 UNETLoader", "2 DualCLIPLoader", "3 VAELoader"]);
    expect(workflow["2"].inputs).toEqual({ clip_name1: "clip_l.safetensors", clip_name2: "clip_g.safetensors", type: "sdxl" });
    expect(workflow["3"].inputs).toEqual({ vae_name: "sdxl_vae.safetensors" });
  });

  it("a Chroma all-in-one checkpoint without T5 uses its own parts", async () => {
    const workflow = await build({ model: "chroma_aio.safetensors" }, { checkpoints: ["chroma_aio.safetensors"], vaes: [] });
    expect(graphShape(workflow)[0]).toBe("1 CheckpointLoaderSimple");
    expect(idsOf(workflow, "CLIPLoader")).toEqual([]);
    expect(only(workflow, "VAEDecode").inputs.vae).toEqual(["1", 2]);
    expect(workflow[idsOf(workflow, "CLIPTextEncode")[0]].inputs.clip).toEqual(["1", 1]);
    expect(only(workflow, "ModelSamplingAuraFlow").inputs).toEqual({ model: ["1", 0], shift: 1 });
  });

  it("a Chroma all-in-one whose parts say it lacks an encoder must find one", async () => {
    const error = await refusal(
      { model: "chroma_aio.safetensors", modelParts: { textEncoder: false, vae: true } },
      { checkpoints: ["chroma_aio.safetensors"] },
    );
    expect(error.message).toBe('Chroma needs "t5xxl_fp8_e4m3fn_scaled.safetensors".');
    expect(error.missing).toHaveLength(1);
  });

  it("SD 3.5 without CLIP-G and its VAE names both files", async () => {
    const error = await refusal(
      { model: "sd3.5_large.safetensors" },
      { unets: ["sd3.5_large.safetensors"], textEncoders: ["clip_l.safetensors", "t5xxl_fp16.safetensors"], vaes: ["ae.safetensors"] },
    );
    expect(error.message).toBe('SD 3.5 needs "clip_g.safetensors", "sd3_vae.safetensors".');
    expect(error.missing.map((m) => m.downloadFilename)).toEqual(["clip_g.safetensors", "sd3_vae.safetensors"]);
    expect(error.strategy).toBe("unet_sd3");
  });

  it("HiDream uses four encoders and the dev shift", async () => {
    const workflow = await build(
      { model: "hidream_i1_dev.safetensors" },
      {
        unets: ["hidream_i1_dev.safetensors"],
        textEncoders: ["clip_g_hidream.safetensors", "clip_l_hidream.safetensors", "t5xxl_fp8_e4m3fn_scaled.safetensors", "llama_3.1_8b_instruct_fp8_scaled.safetensors"],
        vaes: ["ae.safetensors"],
      },
    );
    expect(only(workflow, "QuadrupleCLIPLoader").inputs).toEqual({
      clip_name1: "clip_l_hidream.safetensors",
      clip_name2: "clip_g_hidream.safetensors",
      clip_name3: "t5xxl_fp8_e4m3fn_scaled.safetensors",
      clip_name4: "llama_3.1_8b_instruct_fp8_scaled.safetensors",
    });
    expect(only(workflow, "ModelSamplingSD3").inputs.shift).toBe(6);
  });

  it("refuses when ComfyUI lacks the family's clip loader", async () => {
    const error = await refusal(
      { model: "sd3.5_large.safetensors" },
      { unets: ["sd3.5_large.safetensors"], textEncoders: ["clip_l.safetensors", "clip_g.safetensors", "t5xxl.safetensors"], vaes: ["sd3_vae.safetensors"], without: ["TripleCLIPLoader"] },
    );
    expect(error.message).toBe("Your ComfyUI is too old for this model (it has no TripleCLIPLoader node). Update ComfyUI, then try again.");
    expect(error.needsComfyUpdate).toBe(true);
  });
});

describe("Qwen edits", () => {
  const QWEN21: Scenario = { unets: ["qwen_image_2.1_fp8.safetensors"], vaes: ["qwen_image_2.1_vae_bf16.safetensors"], textEncoders: ["qwen3vl_8b_int8_convrot.safetensors"] };
  const QWEN_EDIT: Scenario = { unets: ["qwen_image_edit_2509.safetensors"], vaes: ["qwen_image_vae.safetensors"], textEncoders: ["qwen_2.5_vl_7b_fp8_scaled.safetensors"] };

  it("a Qwen-Image 2.1 edit with two references loads three images into the encoder and takes its latent", async () => {
    vram.gb = 24;
    const workflow = await build(
      { model: "qwen_image_2.1_fp8.safetensors", inputImage: "src.png", referenceImages: ["a.png", "b.png"], width: 1920, height: 1080 },
      QWEN21,
    );
    const loads = idsOf(workflow, "LoadImage");
    expect(loads.map((id) => workflow[id].inputs.image)).toEqual(["src.png", "a.png", "b.png"]);
    const [encoder] = idsOf(workflow, "TextEncodeQwenImage21");
    expect(workflow[encoder].inputs).toMatchObject({
      "images.image_1": [loads[0], 0],
      "images.image_2": [loads[1], 0],
      "images.image_3": [loads[2], 0],
      resolution: 1440,
      prompt: IMAGE.prompt,
    });
    expect(idsOf(workflow, "EmptyLatentImage")).toEqual([]);
    expect(only(workflow, "KSampler").inputs.latent_image).toEqual([encoder, 2]);
  });

  it("transparent Qwen-Image 2.1 output wraps the prompt and keeps the empty latent", async () => {
    const workflow = await build({ model: "qwen_image_2.1_fp8.safetensors", transparent: true, prompt: "a glass." }, QWEN21);
    expect(only(workflow, "TextEncodeQwenImage21").inputs.prompt).toBe(
      "This is an RGBA format image with transparency. a glass. The image has an alpha channel and a transparent background.",
    );
    expect(idsOf(workflow, "EmptyLatentImage")).toHaveLength(1);
  });

  it("a Qwen-Image-Edit edit scales the source, encodes both prompts with the references, and normalises CFG", async () => {
    vram.gb = 24;
    const workflow = await build({ model: "qwen_image_edit_2509.safetensors", inputImage: "src.png", referenceImages: ["a.png", "b.png", "c.png"] }, QWEN_EDIT);
    expect(graphShape(workflow).slice(3, 7)).toEqual(["4 LoadImage", "5 FluxKontextImageScale", "6 LoadImage", "7 LoadImage"]);
    const [positive, negative] = idsOf(workflow, "TextEncodeQwenImageEditPlus");
    expect(workflow[positive].inputs).toMatchObject({ image1: ["5", 0], image2: ["6", 0], image3: ["7", 0], prompt: IMAGE.prompt });
    expect(workflow[negative].inputs.prompt).toBe("blurry");
    expect(only(workflow, "VAEEncode").inputs.pixels).toEqual(["5", 0]);
    expect(only(workflow, "ModelSamplingAuraFlow").inputs.shift).toBe(3);
    expect(idsOf(workflow, "CFGNorm")).toHaveLength(1);
  });

  it("refuses more images than 12 GB of graphics memory holds", async () => {
    vram.gb = 12;
    const error = await refusal({ model: "qwen_image_edit_2509.safetensors", inputImage: "src.png", referenceImages: ["a.png", "b.png"] }, QWEN_EDIT);
    expect(error.message).toContain("takes the source and one more image.");
    expect(error.message).toContain("Remove one image from the strip");
  });

  it("refuses a Qwen-Image-Edit edit on a ComfyUI without its encoder", async () => {
    const error = await refusal({ model: "qwen_image_edit_2509.safetensors", inputImage: "src.png" }, { ...QWEN_EDIT, without: ["TextEncodeQwenImageEditPlus"] });
    expect(error.message).toBe("Qwen-Image-Edit needs a newer ComfyUI (TextEncodeQwenImageEditPlus). Update ComfyUI, then try again.");
    expect(error.needsComfyUpdate).toBe(true);
  });
});

describe("video on the generic graph", () => {
  it("Wan text to video decodes tiled and saves MP4, or animated WebP without VideoHelperSuite", async () => {
    const mp4 = await build({}, WAN, VIDEO);
    expect(only(mp4, "EmptyHunyuanLatentVideo").inputs).toEqual({ width: 1024, height: 768, length: 33, batch_size: 1 });
    expect(only(mp4, "VAEDecodeTiled").inputs).toMatchObject({ tile_size: 256, overlap: 64, temporal_size: 64, temporal_overlap: 8 });
    expect(only(mp4, "VHS_VideoCombine").inputs).toMatchObject({ frame_rate: 16, format: "video/h264-mp4", filename_prefix: "a_red_fox_in_snow__vid" });

    const webp = await build({}, { ...WAN, without: ["VHS_VideoCombine"] }, VIDEO);
    expect(only(webp, "SaveAnimatedWEBP").inputs).toMatchObject({ fps: 16, quality: 90, lossless: false, method: "default" });
  });

  it("Wan image to video conditions on the start image", async () => {
    const workflow = await build({ model: "wan2.1_i2v_14B.safetensors", inputImage: "start.png" }, WAN, VIDEO);
    const [i2v] = idsOf(workflow, "WanImageToVideo");
    expect(workflow[i2v]._meta).toEqual({ title: "I2V conditioning" });
    expect(workflow[i2v].inputs).toMatchObject({ start_image: [idsOf(workflow, "LoadImage")[0], 0], length: 33, batch_size: 1 });
    expect(only(workflow, "KSampler").inputs).toMatchObject({ positive: [i2v, 0], negative: [i2v, 1], latent_image: [i2v, 2] });
  });

  const LTX: Scenario = { vaes: ["ltxv_vae.safetensors"], textEncoders: ["gemma_3_12B_it_fp8_scaled.safetensors"] };
  it("LTX Video from a UNet file loads the family's VAE; from an all-in-one file it decodes with the checkpoint's", async () => {
    const unet = await build({ model: "ltxv-2b-0.9.8.safetensors" }, { ...LTX, unets: ["ltxv-2b-0.9.8.safetensors"] }, VIDEO);
    expect(only(unet, "VAELoader").inputs.vae_name).toBe("ltxv_vae.safetensors");
    expect(only(unet, "CLIPLoader").inputs.type).toBe("ltxv");
    expect(only(unet, "VAEDecodeTiled").inputs.vae).toEqual([idsOf(unet, "VAELoader")[0], 0]);

    const aio = await build({ model: "ltxv-2b-0.9.8.safetensors", inputImage: "start.png" }, { ...LTX, checkpoints: ["ltxv-2b-0.9.8.safetensors"] }, VIDEO);
    expect(idsOf(aio, "VAELoader")).toEqual([]);
    expect(only(aio, "VAEDecodeTiled").inputs.vae).toEqual(["1", 2]);
    // Inputs nobody wires take the first option or the declared default.
    expect(only(aio, "LTXVImgToVideo").inputs).toMatchObject({ image: [idsOf(aio, "LoadImage")[0], 0], strength: 1, mode: "fast" });
  });

  const MOCHI: Scenario = { unets: ["mochi_preview.safetensors"], vaes: ["mochi_vae.safetensors"], textEncoders: ["t5xxl_fp16.safetensors"] };
  const COSMOS: Scenario = { unets: ["cosmos_7b.safetensors"], vaes: ["cosmos_cv8x8x8_1.0.safetensors"], textEncoders: ["oldt5_xxl_fp8_e4m3fn_scaled.safetensors"] };
  const FLUX2: Scenario = { unets: ["flux2_dev_fp8.safetensors"], vaes: ["flux2-vae.safetensors"], textEncoders: ["qwen_3_4b.safetensors"] };
  it.each([
    ["mochi", "mochi_preview.safetensors", MOCHI, [], "EmptyMochiLatentVideo", VIDEO],
    ["mochi without its latent", "mochi_preview.safetensors", MOCHI, ["EmptyMochiLatentVideo"], "EmptyHunyuanLatentVideo", VIDEO],
    ["cosmos without its latent", "cosmos_7b.safetensors", COSMOS, ["EmptyCosmosLatentVideo"], "EmptyHunyuanLatentVideo", VIDEO],
    ["wan without the video latent", "wan2.1_t2v_1.3B.safetensors", WAN, ["EmptyHunyuanLatentVideo"], "EmptyLatentImage", VIDEO],
    ["flux2", "flux2_dev_fp8.safetensors", FLUX2, [], "EmptyFlux2LatentImage", IMAGE],
    ["flux2 without its latent", "flux2_dev_fp8.safetensors", FLUX2, ["EmptyFlux2LatentImage"], "EmptySD3LatentImage", IMAGE],
  ] as const)("%s starts from %s", async (_label, model, scenario, missing, latentClass, base) => {
    const workflow = await build({ model }, { ...scenario, without: [...missing] }, base);
    const latent = only(workflow, "KSampler").inputs.latent_image as [string, number];
    expect(workflow[latent[0]].class_type).toBe(latentClass);
    if (latentClass === "EmptyLatentImage" && base === VIDEO) expect(workflow[latent[0]].inputs.batch_size).toBe(33);
  });

  it("an image-to-video family without its conditioning node is asked to update", async () => {
    const error = await refusal({ model: "cosmos_7b.safetensors", inputImage: "start.png" }, COSMOS, VIDEO);
    expect(error.message).toBe(
      "Animating with this model family needs the CosmosImageToVideoLatent node, which your ComfyUI doesn't have. Update ComfyUI, then try again.",
    );
    expect(error.needsComfyUpdate).toBe(true);
  });

  it("Mochi refuses to animate an image", async () => {
    const error = await refusal(
      { model: "mochi_preview.safetensors", inputImage: "start.png" },
      { unets: ["mochi_preview.safetensors"], vaes: ["mochi_vae.safetensors"], textEncoders: ["t5xxl_fp16.safetensors"] },
      VIDEO,
    );
    expect(error.message).toBe("Mochi is text-to-video only, pick an i2v-capable model (WAN i2v, WAN 2.2 ti2v, SVD, LTX, Cosmos) to animate an image.");
  });

  it("AnimateDiff wires the motion model into evolved sampling", async () => {
    const workflow = await build({ model: "sd15.safetensors" }, { checkpoints: ["sd15.safetensors"], motionModels: ["mm_sd_v15_v2.ckpt"] }, { ...VIDEO, model: "sd15.safetensors" });
    expect(graphShape(workflow).slice(0, 4)).toEqual(["1 CheckpointLoaderSimple", "2 ADE_LoadAnimateDiffModel", "3 ADE_ApplyAnimateDiffModelSimple", "4 ADE_UseEvolvedSampling"]);
    expect(only(workflow, "EmptyLatentImage").inputs.batch_size).toBe(33);
    expect(only(workflow, "KSampler").inputs.model).toEqual(["4", 0]);
  });

  it("a VACE model without a picture asks for one", async () => {
    const error = await refusal({ model: "wan2.1_vace_14B.safetensors" }, WAN, VIDEO);
    expect(error.message).toBe("This reference model needs a picture to work from. Use it on the Animate tab and add the image there.");
  });
});

describe("background removal", () => {
  it("cuts out with RMBG, its background set to alpha and every other input to its default", async () => {
    const workflow = await build({ removebg: true, inputImage: "photo.png" }, SDXL);
    expect(graphShape(workflow)).toEqual(["1 LoadImage", "2 RMBG", "3 SaveImage"]);
    expect(workflow["2"].inputs).toEqual({
      image: ["1", 0],
      model: "RMBG-2.0",
      sensitivity: 1,
      process_res: 1024,
      background: "Alpha",
      background_color: "#222222",
      invert_output: false,
      mask_blur: 0,
      label: "",
    });
    expect(workflow["3"].inputs).toEqual({ images: ["2", 0], filename_prefix: "a_red_fox_in_snow" });
  });

  it("without RMBG points at its pack", async () => {
    const error = await refusal({ removebg: true, inputImage: "photo.png" }, { ...SDXL, without: ["RMBG"] });
    expect(error.message).toBe(
      "The background-removal node (ComfyUI-RMBG) is not installed in ComfyUI. Install it from the Remove Background tab, then try again.",
    );
    expect(error.installHint).toEqual({ pack: "ComfyUI-RMBG", url: "https://github.com/1038lab/ComfyUI-RMBG" });
  });
});
