import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ANIMATEDIFF_SUBFOLDER, setModelFolderReader, setNodeCatalogueReader, type NodeCatalogue } from "../comfy/models";
import {
  buildAnimateDiffWorkflow,
  buildTxt2ImgWorkflow,
  buildTxt2VidWorkflow,
  buildWanVideoWorkflow,
  legacyBuilderFits,
  resolveSeed,
  videoFilePrefix,
  type VideoParams,
  type Workflow,
} from "./workflow_builders";

const FOLDERS: Record<string, string[]> = {
  vae: ["ae.safetensors", "flux2-vae.safetensors", "wan_2.1_vae.safetensors"],
  text_encoders: ["t5xxl_fp8_e4m3fn.safetensors", "clip_l.safetensors", "qwen_3_4b_fp4_flux2.safetensors", "umt5_xxl_fp8_e4m3fn_scaled.safetensors"],
  [ANIMATEDIFF_SUBFOLDER]: ["mm_sd_v15_v3.safetensors"],
};

let nodes: NodeCatalogue = {};
function withNodes(...names: string[]) {
  nodes = Object.fromEntries(names.map((n) => [n, {}]));
}

beforeEach(() => {
  setModelFolderReader(async (folder) => FOLDERS[folder] ?? []);
  setNodeCatalogueReader(async () => nodes);
  withNodes();
});
afterEach(() => {
  setModelFolderReader(null);
  setNodeCatalogueReader(null);
});

const base = { prompt: "A Cat, walking in the rain!", width: 512, height: 512, steps: 20, cfgScale: 7, sampler: "euler", scheduler: "normal", seed: 42.9 };
const video: VideoParams = { ...base, model: "wan2.1_t2v_1.3B_fp16.safetensors", frames: 33, fps: 16 };

// "id class" lines, so a test reads the whole graph at a glance.
const shape = (w: Workflow) => Object.entries(w).map(([id, n]) => `${id} ${n.class_type}`);

describe("image graphs", () => {
  it("SDXL: seven nodes with the checkpoint's clip and vae outputs", async () => {
    const w = await buildTxt2ImgWorkflow({ ...base, model: "juggernautXL_v9.safetensors" }, "sdxl");
    expect(shape(w)).toEqual(["1 CheckpointLoaderSimple", "2 CLIPTextEncode", "3 CLIPTextEncode", "4 EmptyLatentImage", "5 KSampler", "6 VAEDecode", "7 SaveImage"]);
    expect(w["3"].inputs).toEqual({ text: "", clip: ["1", 1] });
    expect(w["5"].inputs).toMatchObject({ model: ["1", 0], positive: ["2", 0], negative: ["3", 0], latent_image: ["4", 0], seed: 42, denoise: 1 });
    expect(w["6"].inputs).toEqual({ samples: ["5", 0], vae: ["1", 2] });
    expect(w["7"].inputs).toEqual({ images: ["6", 0], filename_prefix: "velto_ai" });
  });

  it.each([
    { model: "flux1-schnell-fp8.safetensors", type: "flux", latent: "EmptySD3LatentImage", clipType: "flux", vae: "ae.safetensors", loader: "UNETLoader" },
    { model: "flux-2-klein-4b.safetensors", type: "flux2", latent: "EmptyFlux2LatentImage", clipType: "flux2", vae: "flux2-vae.safetensors", loader: "UNETLoader" },
    { model: "flux1-dev-Q4_K_S.gguf", type: "flux", latent: "EmptySD3LatentImage", clipType: "flux", vae: "ae.safetensors", loader: "UnetLoaderGGUF" },
  ])("FLUX $model", async ({ model, type, latent, clipType, vae, loader }) => {
    withNodes("UnetLoaderGGUF");
    const w = await buildTxt2ImgWorkflow({ ...base, model }, type);
    expect(shape(w)).toEqual([`1 ${loader}`, "2 CLIPLoader", "3 VAELoader", "4 CLIPTextEncode", "5 CLIPTextEncode", `6 ${latent}`, "7 KSampler", "8 VAEDecode", "9 SaveImage"]);
    expect(w["2"].inputs).toMatchObject({ type: clipType, device: "default" });
    expect(w["3"].inputs).toEqual({ vae_name: vae });
    expect(w["7"].inputs).toMatchObject({ model: ["1", 0], positive: ["4", 0], negative: ["5", 0], latent_image: ["6", 0] });
    expect(w["8"].inputs).toEqual({ samples: ["7", 0], vae: ["3", 0] });
  });

  it("a GGUF model without ComfyUI-GGUF names the node pack", async () => {
    await expect(buildTxt2ImgWorkflow({ ...base, model: "flux1-dev-Q4_K_S.gguf" }, "flux")).rejects.toThrow(
      "This model is a GGUF quant, which needs the ComfyUI-GGUF node pack. Install it from the model card, or pick the safetensors variant.",
    );
  });
});

describe("video graphs", () => {
  it.each([
    { has: ["EmptyHunyuanLatentVideo", "VAEDecodeTiled", "SaveAnimatedWEBP"], decode: "VAEDecodeTiled", save: "SaveAnimatedWEBP" },
    { has: ["EmptyHunyuanLatentVideo"], decode: "VAEDecode", save: "SaveImage" },
  ])("Wan 2.1 with $has", async ({ has, decode, save }) => {
    withNodes(...has);
    const w = await buildWanVideoWorkflow(video);
    expect(shape(w)).toEqual(["1 CLIPLoader", "2 UNETLoader", "3 VAELoader", "4 CLIPTextEncode", "5 CLIPTextEncode", "6 EmptyHunyuanLatentVideo", "7 KSampler", `8 ${decode}`, `9 ${save}`]);
    expect(w["1"].inputs).toEqual({ clip_name: "umt5_xxl_fp8_e4m3fn_scaled.safetensors", type: "wan", device: "default" });
    expect(w["5"].inputs.text).toBe("static, blurred, low quality, worst quality, deformed");
    expect(w["6"].inputs).toEqual({ width: 512, height: 512, length: 33, batch_size: 1 });
    expect(w["7"].inputs).toMatchObject({ model: ["2", 0], positive: ["4", 0], negative: ["5", 0], latent_image: ["6", 0] });
    expect(w["9"].inputs).toMatchObject({ images: ["8", 0], filename_prefix: "a_cat_walking_in_the_rain__vid" });
  });

  it("Wan 2.1 without EmptyHunyuanLatentVideo asks for a ComfyUI update", async () => {
    await expect(buildWanVideoWorkflow(video)).rejects.toThrow("EmptyHunyuanLatentVideo node not found. Update ComfyUI to latest version.");
  });

  it.each([
    { has: ["VHS_VideoCombine", "SaveAnimatedWEBP"], save: "VHS_VideoCombine" },
    { has: ["SaveAnimatedWEBP"], save: "SaveAnimatedWEBP" },
    { has: [], save: "SaveImage" },
  ])("AnimateDiff saves through $save", async ({ has, save }) => {
    withNodes(...has);
    const w = await buildTxt2VidWorkflow({ ...video, model: "dreamshaper_8.safetensors" }, "animatediff");
    expect(shape(w)).toEqual([
      "1 CheckpointLoaderSimple", "2 ADE_LoadAnimateDiffModel", "3 ADE_ApplyAnimateDiffModelSimple", "4 ADE_UseEvolvedSampling",
      "5 CLIPTextEncode", "6 CLIPTextEncode", "7 EmptyLatentImage", "8 KSampler", "9 VAEDecode", `10 ${save}`,
    ]);
    expect(w["2"].inputs).toEqual({ model_name: "mm_sd_v15_v3.safetensors" });
    expect(w["4"].inputs).toEqual({ model: ["1", 0], m_models: ["3", 0], beta_schedule: "autoselect" });
    expect(w["7"].inputs).toMatchObject({ batch_size: 33 });
    expect(w["8"].inputs).toMatchObject({ model: ["4", 0], positive: ["5", 0], negative: ["6", 0], latent_image: ["7", 0] });
    expect(w["10"].inputs).toMatchObject({ images: ["9", 0], filename_prefix: "velto_ai_vid" });
  });

  it("no backend", async () => {
    await expect(buildTxt2VidWorkflow(video, null)).rejects.toThrow(
      "No video backend available. Install Wan 2.1 models or AnimateDiff nodes in ComfyUI.",
    );
  });
});

describe("parameter checks refuse before anything reaches ComfyUI", () => {
  it.each([
    [{ prompt: "  " }, "Prompt is empty"],
    [{ model: "" }, "No model selected"],
    [{ width: 63 }, "Width must be 64-4096"],
    [{ height: 4097 }, "Height must be 64-4096"],
    [{ steps: 0 }, "Steps must be 1-200"],
    [{ frames: 257 }, "Frames must be 1-256"],
    [{ fps: 0 }, "FPS must be 1-60"],
    [{ width: 1000, height: 1000 }, "Width must be a multiple of 16 (current: 1000)"],
    [{ height: 1000 }, "Height must be a multiple of 16 (current: 1000)"],
  ])("%o → %s", async (change, text) => {
    withNodes("EmptyHunyuanLatentVideo");
    await expect(buildWanVideoWorkflow({ ...video, ...change })).rejects.toThrow(text);
  });
});

describe("small rules", () => {
  it.each([
    ["A Cat, walking in the rain!", "a_cat_walking_in_the_rain__vid"],
    ["one two three four five six seven", "one_two_three_four_five_six__vid"],
    ["!!!", "velto_ai_vid"],
    ["supercalifragilisticexpialidocious_and_more_letters_than_fit here", "supercalifragilisticexpialidocious_and_more_lett__vid"],
  ])("file prefix of %j", (prompt, prefix) => expect(videoFilePrefix(prompt)).toBe(prefix));

  it("seeds: finite non-negative are floored, the rest drawn", () => {
    expect(resolveSeed(7.8)).toBe(7);
    expect(resolveSeed(-1, () => 0.5)).toBe(1073741823);
    expect(resolveSeed(Number.NaN, () => 0)).toBe(0);
  });

  it.each([
    ["wan", true, true],
    ["sd15", true, true],
    ["wan22", true, false],
    ["unknown", false, true],
    ["zimage", false, false],
  ])("legacyBuilderFits(%s, video %s) = %s", (type, isVideo, fits) => expect(legacyBuilderFits(type, isVideo)).toBe(fits));
});
