import { afterEach, describe, expect, it } from "vitest";
import {
  findFluxCLIPPair,
  findFramePackCLIPPair,
  findMatchingAudioEncoder,
  findMatchingCLIP,
  findMatchingClipVision,
  findMatchingVAE,
  findMiniMaxAudioVAE,
} from "./companions";
import { setModelCatalogue, setModelFolderReader } from "./sources";

function folders(listing: Record<string, string[]>): void {
  setModelFolderReader(async (folder) => listing[folder] ?? []);
}

afterEach(() => {
  setModelFolderReader(null);
  setModelCatalogue(null);
});

const VAES = [
  "ae.safetensors",
  "flux2-vae.safetensors",
  "wan_2.1_vae.safetensors",
  "wan2.2_vae.safetensors",
  "hunyuanvideo15_vae_fp16.safetensors",
  "ltx-2.5-audio-vae-bf16.safetensors",
  "ltx-2.5-video-vae-bf16.safetensors",
  "ltxv_vae.safetensors",
  "qwen_image_vae.safetensors",
];

describe("findMatchingVAE", () => {
  it.each([
    ["flux", VAES, "ae.safetensors"],
    ["flux2", VAES, "flux2-vae.safetensors"],
    ["wan", VAES, "wan_2.1_vae.safetensors"],
    ["wan22", VAES, "wan2.2_vae.safetensors"],
    ["hunyuan", VAES, "hunyuanvideo15_vae_fp16.safetensors"],
    ["ltx", VAES, "ltxv_vae.safetensors"],
    ["ltx", ["sdxl_vae.safetensors"], "sdxl_vae.safetensors"],
    ["ltx25", VAES, "ltx-2.5-video-vae-bf16.safetensors"],
    ["krea2", VAES, "qwen_image_vae.safetensors"],
    ["sdxl", ["sdxl_vae.safetensors", "ae.safetensors"], "sdxl_vae.safetensors"],
    // "ae" is a word, not the tail of "vae"
    ["zimage", ["sdxl_vae.safetensors", "flux_ae.safetensors"], "flux_ae.safetensors"],
  ])("%s in %j → %s", async (type, files, expected) => {
    folders({ vae: files });
    await expect(findMatchingVAE(type)).resolves.toBe(expected);
  });

  it.each([
    ["wan", ["wan2.2_vae.safetensors"], 'No Wan VAE found. Download "wan_2.1_vae.safetensors" from the Model Manager.'],
    ["flux", ["flux2-vae.safetensors"], 'No FLUX.1 VAE found. Download "ae.safetensors" from the Model Manager.'],
    ["mochi", ["ae.safetensors"], 'No Mochi VAE found. Download "mochi_vae.safetensors" from the Model Manager.'],
    ["pyramidflow", ["ae.safetensors"], "No Pyramid Flow VAE found. Download from the Model Manager."],
    ["wan", [], "No VAE models found. Download a VAE for your model type from the Model Manager."],
  ])("%s in %j fails", async (type, files, text) => {
    folders({ vae: files });
    await expect(findMatchingVAE(type)).rejects.toThrow(text);
  });

  it("names the component registry's files when the folder is empty", async () => {
    folders({ vae: [] });
    setModelCatalogue({
      files: () => [],
      bundles: () => [],
      videoCheckpoints: () => [],
      componentFiles: (type, kind) => (type === "ltx25" && kind === "vae" ? ["a.safetensors", "b.safetensors"] : []),
    });
    await expect(findMatchingVAE("ltx25")).rejects.toThrow(
      'No VAE models found. Download "a.safetensors" and "b.safetensors" from the Model Manager.',
    );
  });
});

const ENCODERS = [
  "qwen_3_4b.safetensors",
  "qwen_3_4b_fp4_flux2.safetensors",
  "qwen_2.5_vl_7b_fp8_scaled.safetensors",
  "qwen3vl_4b_fp8_scaled.safetensors",
  "qwen3vl_8b_int8_convrot.safetensors",
  "qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors",
  "umt5_xxl_fp8_e4m3fn_scaled.safetensors",
  "oldt5_xxl_fp8_e4m3fn_scaled.safetensors",
  "t5xxl_fp16.safetensors",
  "clip_l.safetensors",
  "gemma_3_12B_it_fp8_scaled.safetensors",
  "qwen2.5_prompt_enhancer_3b.safetensors",
];

describe("findMatchingCLIP", () => {
  it.each([
    ["flux2", "flux2_dev_fp8.safetensors", "qwen_3_4b.safetensors"],
    ["flux2", "flux2_dev_nvfp4.safetensors", "qwen_3_4b_fp4_flux2.safetensors"],
    ["zimage", "", "qwen_3_4b.safetensors"],
    ["krea2", "", "qwen3vl_4b_fp8_scaled.safetensors"],
    ["qwenimage", "", "qwen3vl_8b_int8_convrot.safetensors"],
    ["hunyuan", "", "qwen_2.5_vl_7b_fp8_scaled.safetensors"],
    ["minimaxh3", "", "qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors"],
    ["wan", "", "umt5_xxl_fp8_e4m3fn_scaled.safetensors"],
    ["cosmos", "", "oldt5_xxl_fp8_e4m3fn_scaled.safetensors"],
    ["mochi", "", "t5xxl_fp16.safetensors"],
    ["ltx", "", "gemma_3_12B_it_fp8_scaled.safetensors"],
    ["sd15", "", "qwen_3_4b.safetensors"],
  ])("%s %s → %s", async (type, model, expected) => {
    folders({ text_encoders: ENCODERS });
    await expect(findMatchingCLIP(type, model)).resolves.toBe(expected);
  });

  it.each([
    ["official", "qwen3vl_8b_int8_convrot.safetensors"],
    ["unfiltered", "qwen3-vl-8b-heretic-int8.safetensors"],
    ["auto", "qwen3-vl-8b-heretic-int8.safetensors"],
    [undefined, "qwen3-vl-8b-heretic-int8.safetensors"],
  ])("the Qwen-Image 2.1 encoder of the %s edition", async (choice, expected) => {
    folders({ text_encoders: ["qwen3vl_32b_minimax_h3_nvfp4_awq.safetensors", "qwen3-vl-8b-heretic-int8.safetensors", "qwen3vl_8b_int8_convrot.safetensors"] });
    await expect(findMatchingCLIP("qwenimage", "qwen_image_2.1.safetensors", choice)).resolves.toBe(expected);
  });

  it("a missing Qwen-Image 2.1 encoder names the official file whatever the edition", async () => {
    folders({ text_encoders: ["clip_l.safetensors"] });
    await expect(findMatchingCLIP("qwenimage", "", "unfiltered")).rejects.toThrow(
      'No Qwen-Image 2.1 text encoder found. Download "qwen3vl_8b_int8_convrot.safetensors" from the Model Manager.',
    );
  });

  it.each([
    ["ltx25", 'No LTX 2.5 text encoder found. Download "gemma4-12b-with-proj-ltx-2.5-comfy-int8-convrot.safetensors" from the Model Manager.'],
    ["framepack", 'No FramePack text encoder found. Download "llava_llama3_fp8_scaled.safetensors" from the Model Manager.'],
  ])("%s fails naming its file", async (type, text) => {
    folders({ text_encoders: ["clip_l.safetensors"] });
    await expect(findMatchingCLIP(type)).rejects.toThrow(text);
  });

  it("never takes a Qwen prompt-enhancer file, and an emptied folder says so", async () => {
    folders({ text_encoders: ["qwen2.5_prompt_enhancer_3b.safetensors"] });
    await expect(findMatchingCLIP("sdxl")).rejects.toThrow(
      "No text encoder models found. Download a text encoder for your model type from the Model Manager.",
    );
  });
});

describe("pairs and singles", () => {
  it("finds the FLUX and FramePack pairs and names the missing half", async () => {
    folders({ text_encoders: ["oldt5_xxl.safetensors", "t5xxl_fp16.safetensors", "clip_l.safetensors"] });
    await expect(findFluxCLIPPair()).resolves.toEqual({ t5: "t5xxl_fp16.safetensors", clipL: "clip_l.safetensors" });
    await expect(findFramePackCLIPPair()).rejects.toThrow(
      'No FramePack llava_llama3 text encoder found. Download "llava_llama3_fp8_scaled.safetensors" from the Model Manager.',
    );
    folders({ text_encoders: ["t5xxl_fp16.safetensors"] });
    await expect(findFluxCLIPPair()).rejects.toThrow(
      'No FLUX CLIP-L text encoder found. Download "clip_l.safetensors" from the Model Manager.',
    );
  });

  it("prefers the named encoders and falls back to the first file", async () => {
    folders({
      audio_encoders: ["hubert.safetensors", "wav2vec2_large_english_fp16.safetensors"],
      clip_vision: ["clip_vision_h.safetensors"],
      vae: ["minimax_audio_fp16.safetensors"],
    });
    await expect(findMatchingAudioEncoder()).resolves.toBe("wav2vec2_large_english_fp16.safetensors");
    await expect(findMatchingClipVision()).resolves.toBe("clip_vision_h.safetensors");
    await expect(findMiniMaxAudioVAE()).resolves.toBe("minimax_audio_fp16.safetensors");
  });

  it("fails on empty folders with their own texts", async () => {
    folders({});
    await expect(findMatchingAudioEncoder()).rejects.toThrow(
      'No audio encoder models found. Download "wav2vec2_large_english_fp16.safetensors" from the Model Manager.',
    );
    await expect(findMatchingClipVision()).rejects.toThrow(
      'No CLIP-Vision models found. Download "sigclip_vision_patch14_384.safetensors" from the Model Manager.',
    );
  });
});
