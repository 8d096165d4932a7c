import { describe, expect, it } from "vitest";
import { classifyModel, galleryTypeForFile, hidreamSampling, MODEL_TYPE_DEFAULTS } from "./types";
import {
  bundleForVideoIntent,
  isI2VModel,
  isT2VCapable,
  REF2V_REFUSALS,
  ref2vFamily,
  ref2vRefusal,
  ref2vRowNote,
  videoLaneModels,
} from "./video";

describe("classifyModel", () => {
  it.each([
    ["Wan2_1-VACE_module_14B_fp8.safetensors", "wanvace"],
    ["wan2.2_s2v_14B_bf16.safetensors", "wans2v"],
    ["Wan2_2-Animate-14B.safetensors", "wananimate"],
    ["animatediff_lightning_4step.safetensors", "animatediff"],
    ["ace_step_v1_3.5b.safetensors", "ace"],
    ["yue-2_base.safetensors", "yue2"],
    ["fakeyue2.safetensors", "unknown"],
    ["wan2.2-rapid-aio-v10.safetensors", "wan"],
    ["minimax-h3_fp8.safetensors", "minimaxh3"],
    ["cogvideox_5b.safetensors", "cogvideo"],
    ["svd_xt.safetensors", "svd"],
    ["pyramid_flow_768p.safetensors", "pyramidflow"],
    ["wan2.2_ti2v_5B_fp16.safetensors", "wan22"],
    ["wan2.1_t2v_1.3B_fp16.safetensors", "wan"],
    ["hunyuanvideo1.5_720p.safetensors", "hunyuan"],
    ["ltx-2.5-19b-dev.safetensors", "ltx25"],
    ["ltxv-13b-0.9.7.safetensors", "ltx"],
    ["ernie-image-8b.safetensors", "ernie_image"],
    ["qwen_image_2.1_bf16.safetensors", "qwenimage"],
    ["noct-q_v3.safetensors", "qwenimage"],
    ["qwen_image_fp8_e4m3fn.safetensors", "qwenimage1"],
    ["qwen_image_vae.safetensors", "unknown"],
    ["chroma1-hd.safetensors", "chroma"],
    ["zavychromaxl_v10.safetensors", "sdxl"],
    ["hidream_i1_dev_fp8.safetensors", "hidream"],
    ["sd3.5_large.safetensors", "sd3"],
    ["netayume_lumina_v35.safetensors", "lumina2"],
    ["z_image_turbo_bf16.safetensors", "zimage"],
    ["flux2_dev_fp8.safetensors", "flux2"],
    ["flux1-dev.safetensors", "flux"],
    ["krea2_base.safetensors", "krea2"],
    ["sd_xl_base_1.0.safetensors", "sdxl"],
    ["v1-5-pruned-emaonly.safetensors", "sd15"],
    // only "xl" between separators, or at the end of the name
    ["mymix_xl_v3.safetensors", "sdxl"],
    ["dreamxl.safetensors", "sdxl"],
    ["xlnet.safetensors", "unknown"],
    ["juggernaut_reborn.safetensors", "sdxl"],
    ["dreamshaper_8.safetensors", "sd15"],
    ["mystery_1.5.ckpt", "sd15"],
    ["model.safetensors", "unknown"],
  ])("%s → %s", (name, type) => {
    expect(classifyModel(name)).toBe(type);
  });

  it("gives every classified type a defaults row", () => {
    for (const name of ["a_vace", "a_s2v", "flux1", "svd", "sd15", "yue2", "ace_step"]) {
      expect(MODEL_TYPE_DEFAULTS[classifyModel(name)]).toBeDefined();
    }
  });
});

describe("hidreamSampling", () => {
  it.each([
    ["hidream_i1_full_fp16.safetensors", 50, 5, "uni_pc", "simple"],
    ["hidream_i1_dev_fp8.safetensors", 28, 1, "lcm", "normal"],
    ["hidream_i1_fast_fp8.safetensors", 16, 1, "lcm", "normal"],
  ])("%s", (name, steps, cfg, sampler, scheduler) => {
    expect(hidreamSampling(name)).toEqual({ steps, cfg, sampler, scheduler });
  });
});

describe("video capabilities", () => {
  it.each([
    // name, image-to-video, text-to-video
    ["wan2.2_ti2v_5B_fp16.safetensors", true, true],
    ["wan2.1_i2v_480p_14B.safetensors", true, false],
    ["wan2.1_t2v_14B.safetensors", false, true],
    ["svd_xt.safetensors", true, false],
    ["framepack_i2v_hy.safetensors", true, false],
    ["cosmos_predict2_video2world.safetensors", true, false],
    ["ltxv-13b.safetensors", true, true],
    ["minimax_h3_fp8.safetensors", true, true],
    ["minimax_fasth3.safetensors", false, true],
    ["wan2.1-rapid-aio-i2v.safetensors", true, false],
    ["mochi_preview.safetensors", false, true],
  ])("%s", (name, i2v, t2v) => {
    expect(isI2VModel(name)).toBe(i2v);
    expect(isT2VCapable(name)).toBe(t2v);
  });

  it.each([
    ["wan2.1_vace_14B_fp16.safetensors", "vace", null, "Uses your image as a reference"],
    ["Wan2_1-VACE_module_14B_bf16.safetensors", "vace", REF2V_REFUSALS.vaceModule, "Reference model, not supported yet"],
    ["wan2.2_fun_vace_high_noise_14B.safetensors", "vace", REF2V_REFUSALS.wan22VaceFun, "Reference model, not supported yet"],
    ["phantom_wan_14B.safetensors", "phantom", REF2V_REFUSALS.phantom, "Reference model, not supported yet"],
    ["wan2.1_magref_14B.safetensors", "magref", REF2V_REFUSALS.magref, "Reference model, not supported yet"],
    ["skyreels_r2v_14B.safetensors", "r2v", REF2V_REFUSALS.r2v, "Reference model, not supported yet"],
    ["minimax_h3_ref2v.safetensors", null, null, null],
    ["wan2.1_t2v_14B.safetensors", null, null, null],
  ])("reference family of %s", (name, family, refusal, note) => {
    expect(ref2vFamily(name)).toBe(family);
    expect(ref2vRefusal(name)).toBe(refusal);
    expect(ref2vRowNote(name)).toBe(note);
  });

  const rows = [
    { name: "phantom_wan_14B.safetensors" },
    { name: "wan2.1_t2v_14B.safetensors" },
    { name: "wan2.1_i2v_480p_14B.safetensors" },
    { name: "wan2.1_vace_14B_fp16.safetensors" },
    { name: "catalogue_t2v_only.safetensors", startImage: "required" as const },
  ];

  it("lists lanes by capability, reference models only on Animate and refused ones last", () => {
    const names = (lane: string) => videoLaneModels(rows, lane).map((r) => r.name);
    // Only VACE is kept off the other lanes; other families go by their name.
    expect(names("text")).toEqual(["phantom_wan_14B.safetensors", "wan2.1_t2v_14B.safetensors"]);
    expect(names("extend")).toEqual(["wan2.1_i2v_480p_14B.safetensors", "catalogue_t2v_only.safetensors"]);
    expect(names("animate")).toEqual([
      "wan2.1_i2v_480p_14B.safetensors",
      "wan2.1_vace_14B_fp16.safetensors",
      "catalogue_t2v_only.safetensors",
      "phantom_wan_14B.safetensors",
    ]);
  });

  it("picks the first catalogue bundle whose main file runs the intent", () => {
    const bundles = [
      { id: "vae-only", files: [{ folder: "vae", filename: "wan_2.1_vae.safetensors" }] },
      { id: "t2v", files: [{ folder: "diffusion_models", filename: "wan2.1_t2v_14B.safetensors" }] },
      { id: "i2v", files: [{ folder: "unet", filename: "wan2.1_i2v_480p.gguf" }] },
    ];
    expect(bundleForVideoIntent(bundles, "animate")?.id).toBe("i2v");
    expect(bundleForVideoIntent(bundles, "text")?.id).toBe("t2v");
    expect(bundleForVideoIntent(bundles.slice(0, 1), "text")).toBeNull();
  });
});

describe("galleryTypeForFile", () => {
  it.each([
    ["out_00001_.png", "image"],
    ["clip_00001_.MP4", "video"],
    ["song_00001_.flac", "audio"],
  ])("%s", (name, kind) => expect(galleryTypeForFile(name)).toBe(kind));

  // With the run's kind, only sound files override it: an animated WebP of a
  // video run stays a video, a GIF of an image run an image.
  it.each([
    ["clip_00001_.webp", "video", "video"],
    ["clip_00001_.gif", "image", "image"],
    ["voice_00001_.opus", "video", "audio"],
    ["song.M4A", "image", "audio"],
    ["frame.png", "video", "video"],
  ] as const)("%s of a %s run", (name, kind, type) => expect(galleryTypeForFile(name, kind)).toBe(type));
});
