// The builder's rules: strategy per family, component picks, LoRA and VAE
// names, Qwen edit limits, transparency and references, strengths, the
// video output check and the graph's id order.
import { describe, expect, it } from "vitest";
import { categorizeNodes } from "../../comfy/catalogue";
import { pickFamilyComponents } from "./components";
import {
  isQwenEditModel,
  maxReferenceImages,
  qwenEditImageLimit,
  qwenEditLimitText,
  qwenEditResolution,
  referenceLabels,
  scaleForReferences,
  transparencyApplies,
  transparentPrompt,
  wantsAlphaOutput,
} from "./edit_rules";
import { installHintFor, LTX25_NEEDS_UPDATE, missingComponentsIn } from "./errors";
import { link, WorkflowGraph } from "./graph";
import {
  clampLoraStrength,
  defaultLoraStrength,
  matchLoraName,
  normalizeLoraList,
  normalizeLoraStrengths,
  parseLoraStrengthText,
  resolveLoraNames,
  resolveVaeName,
  turboLoraSteps,
} from "./loras";
import { determineStrategy } from "./strategy";
import { videoOutputCapabilityOf } from "./video_output";

const present = (...classes: string[]) => categorizeNodes(Object.fromEntries(classes.map((c) => [c, {}])));
const ULV = ["UNETLoader", "CLIPLoader", "VAELoader"];

describe("determineStrategy", () => {
  const motion = { animatediff_models: ["mm_sd15_v3.safetensors"] };
  it.each([
    ["ernie_image", false, ULV, {}, "unet_ernie_image", null],
    ["ernie_image", false, ["UNETLoader", "VAELoader"], {}, "unavailable", "ERNIE-Image requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["qwenimage", false, [...ULV, "TextEncodeQwenImage21"], {}, "unet_qwenimage", null],
    ["qwenimage", false, ULV, {}, "unavailable", "Qwen-Image 2.1 needs ComfyUI 0.37.0 or newer. Update ComfyUI in Settings."],
    ["qwenimage", false, ["CLIPLoader", "TextEncodeQwenImage21"], {}, "unavailable", "Qwen-Image 2.1 requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["zimage", false, ["CLIPLoader"], {}, "unavailable", "Z-Image requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["chroma", false, ["CheckpointLoaderSimple", "VAELoader"], {}, "unet_chroma", null],
    ["sd3", false, ["UNETLoader", "VAELoader"], {}, "unet_sd3", null],
    ["hidream", false, ["UNETLoader"], {}, "unavailable", "hidream needs UNETLoader and VAELoader. Update ComfyUI in Settings."],
    ["flux2", false, ["UNETLoader"], {}, "unavailable", "FLUX 2 requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["flux", false, ["VAELoader"], {}, "unavailable", "FLUX requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["krea2", false, ULV, {}, "unet_krea2", null],
    ["krea2", false, [], {}, "unavailable", "Krea 2 requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["ltx25", true, [...ULV, "LTXVDualCFGGuider"], {}, "ltx25", null],
    ["ltx25", true, ULV, {}, "unavailable", LTX25_NEEDS_UPDATE],
    ["ltx25", true, ["LTXVDualCFGGuider"], {}, "unavailable", "LTX 2.5 requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["ltx", true, ["UNETLoader", "CLIPLoader"], {}, "unet_ltx", null],
    ["ltx", true, ["UNETLoader"], {}, "unavailable", "LTX Video requires UNETLoader + CLIPLoader nodes"],
    ["minimaxh3", true, ULV, {}, "unavailable", "MiniMax H3 needs a newer ComfyUI. Update ComfyUI in Settings."],
    ["minimaxh3", true, [...ULV, "MiniMaxH3ImageToVideo"], {}, "minimaxh3", null],
    ["wan22", true, ULV, {}, "unavailable", "Wan 2.2 TI2V-5B needs the Wan22ImageToVideoLatent node (ComfyUI ≥ v0.3.46). Update ComfyUI, then try again."],
    ["wan22", true, [...ULV, "Wan22ImageToVideoLatent"], {}, "wan22", null],
    ["wan", true, ULV, {}, "unet_video", null],
    ["hunyuan", true, ["UNETLoader", "VAELoader"], {}, "unavailable", "Wan/Hunyuan requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["mochi", true, ["CLIPLoader"], {}, "unavailable", "Mochi requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["cosmos", true, ["CLIPLoader"], {}, "unavailable", "Cosmos requires UNETLoader + CLIPLoader + VAELoader nodes"],
    ["svd", true, ["ImageOnlyCheckpointLoader"], {}, "svd", null],
    ["svd", true, ["CheckpointLoaderSimple"], {}, "unavailable", "SVD requires ImageOnlyCheckpointLoader node"],
    ["cogvideo", true, [...ULV, "CheckpointLoaderSimple"], {}, "unavailable", "CogVideoX is not supported in this build yet. Its pipeline needs a rebuild against the current wrapper, so please pick another video model such as Wan, LTX or SVD for now."],
    ["pyramidflow", true, ULV, {}, "unavailable", "Pyramid Flow is not supported in this build yet. Its pipeline needs a rebuild against the current wrapper, so please pick another video model such as Wan, LTX or SVD for now."],
    ["allegro", true, ULV, {}, "unavailable", "Allegro is not supported in this build. Please pick another video model such as Wan, LTX or SVD."],
    ["framepack", true, ["FramePackSampler"], {}, "framepack", null],
    ["sd15", true, ["CheckpointLoaderSimple", "ADE_LoadAnimateDiffModel"], motion, "animatediff", null],
    ["sd15", true, ["CheckpointLoaderSimple", "ADE_LoadAnimateDiffModel"], {}, "checkpoint", null],
    ["sd15", false, ["CheckpointLoaderSimple", "ADE_LoadAnimateDiffModel"], motion, "checkpoint", null],
    ["sdxl", false, ["CheckpointLoaderSimple"], {}, "checkpoint", null],
    ["unknown", false, ULV, {}, "unavailable", "Velto AI could not determine this model's architecture, so it will not guess a ComfyUI pipeline for it. If this is a known model family, please report it so Velto AI can recognize it."],
    ["unknown", false, ["UNETLoader"], {}, "unavailable", "No compatible loader nodes found in ComfyUI"],
  ])("%s (video %s) with %j", (type, video, classes, models, strategy, reason) => {
    const choice = determineStrategy(type, video, present(...classes), models);
    expect(choice.strategy).toBe(strategy);
    if (reason) expect(choice.reason).toBe(reason);
  });

  it("points a missing FramePack wrapper at its pack", () => {
    const choice = determineStrategy("framepack", true, present(...ULV), {});
    expect(choice.reason).toBe(
      'FramePack needs the ComfyUI-FramePackWrapper custom nodes. Install via ComfyUI Manager (Manager → Install Custom Nodes → search "FramePackWrapper") or git clone the repo into ComfyUI/custom_nodes/.',
    );
    expect(choice.installHint).toEqual({ pack: "ComfyUI-FramePackWrapper", url: "https://github.com/kijai/ComfyUI-FramePackWrapper" });
  });
});

describe("install hints and missing components", () => {
  it.each([
    ["ComfyUI-RMBG", "https://github.com/1038lab/ComfyUI-RMBG"],
    ["ComfyUI-GGUF", "https://github.com/city96/ComfyUI-GGUF"],
    ["comfyui_controlnet_aux", "https://github.com/Fannovel16/comfyui_controlnet_aux"],
  ])("%s", (pack, url) => expect(installHintFor(pack)).toEqual({ pack, url }));

  it("names only the components a message names and that can be downloaded", () => {
    const text = 'No Wan text encoder found. Download "umt5_xxl_fp8_e4m3fn_scaled.safetensors" from the Model Manager.';
    expect(missingComponentsIn("wan", text).map((c) => c.downloadFilename)).toEqual(["umt5_xxl_fp8_e4m3fn_scaled.safetensors"]);
    expect(missingComponentsIn("mochi", 'No Mochi VAE found. Download "mochi_vae.safetensors" from the Model Manager.')).toMatchObject([
      { downloadFilename: "mochi_vae.safetensors", subfolder: "vae", downloadUrl: expect.stringMatching(/^https:\/\/huggingface\.co\//) },
    ]);
    expect(missingComponentsIn("nonsense", text)).toEqual([]);
  });
});

describe("pickFamilyComponents", () => {
  it("fails with every missing file of the family, in the Part's words", () => {
    let caught: unknown;
    try {
      pickFamilyComponents("sd3", ["clip_l.safetensors", "t5xxl_fp16.safetensors"], ["ae.safetensors"]);
    } catch (error) {
      caught = error;
    }
    const error = caught as Error & { missing: { downloadFilename: string; downloadUrl: string }[] };
    expect(error.name).toBe("MissingComponentsError");
    expect(error.message).toBe('SD 3.5 needs "clip_g.safetensors", "sd3_vae.safetensors".');
    expect(error.missing.map((m) => m.downloadFilename)).toEqual(["clip_g.safetensors", "sd3_vae.safetensors"]);
  });

  it.each([
    // The first test any file passes wins, then ComfyUI's list order decides.
    ["chroma", ["umt5_xxl.safetensors", "t5xxl_fp16.safetensors", "t5xxl_fp8_e4m3fn_scaled.safetensors"], ["flux2-vae.safetensors", "ae.safetensors"], ["t5xxl_fp8_e4m3fn_scaled.safetensors"], "ae.safetensors"],
    ["chroma", ["oldt5_xxl.safetensors", "my_t5_base.safetensors"], ["flux2_ae.safetensors", "flux1_vae.safetensors"], ["my_t5_base.safetensors"], "flux1_vae.safetensors"],
    ["hidream", ["llama_3.1_8b.safetensors", "clip_g.safetensors", "clip_l.safetensors", "t5xxl.safetensors"], ["ae.safetensors"], ["clip_l.safetensors", "clip_g.safetensors", "t5xxl.safetensors", "llama_3.1_8b.safetensors"], "ae.safetensors"],
    ["lumina2", ["gemma_3_2b.safetensors", "Gemma-2b-it.safetensors"], ["lumina/ae.safetensors"], ["Gemma-2b-it.safetensors"], "lumina/ae.safetensors"],
    ["qwenimage1", ["qwen2.5-vl-7b.safetensors"], ["qwen_image_2.1_vae.safetensors", "qwen_image_vae_bf16.safetensors"], ["qwen2.5-vl-7b.safetensors"], "qwen_image_vae_bf16.safetensors"],
    ["sd15_unet", ["clip_l.safetensors"], ["sd15_vae.safetensors"], ["clip_l.safetensors"], "sd15_vae.safetensors"],
  ] as const)("%s picks its files", (family, encoders, vaes, wantEncoders, wantVae) => {
    expect(pickFamilyComponents(family, encoders, vaes)).toEqual({ textEncoders: wantEncoders, vae: wantVae });
  });

  it("picks only what it is asked for", () => {
    expect(pickFamilyComponents("sdxl_unet", [], ["sdxl_vae.safetensors"], { textEncoders: false })).toEqual({
      textEncoders: [],
      vae: "sdxl_vae.safetensors",
    });
  });
});

describe("LoRA names", () => {
  it.each([
    ["a.safetensors; b", ["a.safetensors", "b"]],
    [" a ,, ;b;", ["a", "b"]],
    [["x", 3, " ", null, "y "], ["x", "y"]],
    [undefined, []],
  ])("list of %j", (value, names) => expect(normalizeLoraList(value)).toEqual(names));

  it.each([
    [[1], 2, [1, 0.8]],
    [0.5, 3, [0.5, 0.5, 0.5]],
    [undefined, 2, [0.8, 0.8]],
    [[Number.NaN, "1", 2], 3, [0.8, 0.8, 2]],
    [Number.POSITIVE_INFINITY, 1, [0.8]],
  ])("strengths of %j for %d", (value, count, strengths) => expect(normalizeLoraStrengths(value, count)).toEqual(strengths));

  const installed = ["folder/my_lora.safetensors", "Detail\\Sharp.pt", "style.safetensors", "styles/style.ckpt", "anime_eyes_v2.safetensors", "anime_eyes_v3.safetensors"];
  it.each([
    ["style.safetensors", "style.safetensors"],
    ["My-Lora", "folder/my_lora.safetensors"],
    ["detail/sharp", "Detail\\Sharp.pt"],
    ["sharp.safetensors", "Detail\\Sharp.pt"],
    ["STYLE", "style.safetensors"],
    ["STYLES\\STYLE.CKPT", "styles/style.ckpt"],
    ["anime eyes", null], // two candidates contain it
    ["anime_eyes_v2", "anime_eyes_v2.safetensors"],
    ["-", null],
  ])("%s", (wanted, match) => expect(matchLoraName(wanted, installed)).toBe(match));

  it("names the first LoRA that fits no file, with at most 12 installed names", () => {
    const many = Array.from({ length: 14 }, (_, i) => `l${i}.safetensors`);
    expect(() => resolveLoraNames(["l1", "ghost"], many)).toThrow(
      `LoRA "ghost" is not installed in ComfyUI. Installed LoRAs: ${many.slice(0, 12).join(", ")}. Put the .safetensors file into ComfyUI/models/loras and retry, or drop the lora setting.`,
    );
    expect(() => resolveLoraNames(["x"], [])).toThrow("Installed LoRAs: (none installed).");
    expect(resolveLoraNames(["L1", "l2.safetensors"], many)).toEqual(["l1.safetensors", "l2.safetensors"]);
  });

  it.each([
    ["vae/SDXL_vae.safetensors", "vae/sdxl_vae.safetensors"],
    ["sdxl_vae.safetensors", "vae/sdxl_vae.safetensors"],
    ["sdxl_vae", null],
    ["ae.safetensors", null], // two installed files are called that
  ])("VAE %s", (wanted, match) => {
    expect(resolveVaeName(wanted, ["vae/sdxl_vae.safetensors", "a/ae.safetensors", "b/ae.safetensors"])).toBe(match);
  });
});

describe("LoRA strength rules", () => {
  it.each([
    [12, 10],
    [-10.5, -10],
    [0.3333, 0.33],
    [0.555, 0.56],
  ])("clamps %d to %d", (value, clamped) => expect(clampLoraStrength(value)).toBe(clamped));

  it.each([
    [" 0,75 ", 0.75],
    ["-1.5", -1.5],
    ["+2", 2],
    [".5", 0.5],
    ["1e2", null],
    ["1,000.5", null],
    ["abc", null],
    ["", null],
    ["25", 10],
  ])("typed %j", (text, value) => expect(parseLoraStrengthText(text)).toBe(value));

  it.each([
    ["Qwen-Image-Turbo-8steps.safetensors", 8, 1],
    ["flux_turbo_lora_4_Step.safetensors", 4, 1],
    ["turbo_v2_8steps.safetensors", null, 0.8], // the number must follow the non-digits
    ["TURBO 12 steps", 12, 1],
    ["lightning_8steps.safetensors", null, 0.8],
    ["turbo.safetensors", null, 0.8],
  ])("%s", (name, steps, strength) => {
    expect(turboLoraSteps(name)).toBe(steps);
    expect(defaultLoraStrength(name)).toBe(strength);
  });
});

describe("Qwen edit limits", () => {
  it.each([
    [1920, 1080, 1440],
    [0, 0, 1024],
    [Number.NaN, 512, 736],
    [10, 10, 32],
    [9000, 9000, 4096],
  ])("resolution of %d × %d", (w, h, side) => expect(qwenEditResolution(w, h)).toBe(side));

  it.each([
    [null, 4],
    [0, 4],
    [24, 4],
    [20, 4],
    [16, 3],
    [14, 3],
    [12, 2],
  ])("%s GB takes %d images", (gb, limit) => expect(qwenEditImageLimit(gb)).toBe(limit));

  it("explains what to remove when the images do not fit", () => {
    expect(qwenEditLimitText(3, 12)).toBe(
      'With 12 GB of graphics memory, Qwen-Image-Edit takes the source and one more image. More stops ComfyUI with "aimdo memory compile error". Remove one image from the strip, or edit with Qwen-Image 2.1, which makes the images smaller to fit the card.',
    );
    expect(qwenEditLimitText(5, 15.6)).toContain("With 16 GB of graphics memory, Qwen-Image-Edit takes the source and 2 more images.");
    expect(qwenEditLimitText(5, 15.6)).toContain("Remove 2 images from the strip");
    expect(qwenEditLimitText(2, 12)).toBeNull();
    expect(qwenEditLimitText(9, null)).toBeNull();
  });
});

describe("transparency and references", () => {
  it("wraps the prompt for an alpha channel", () => {
    expect(transparentPrompt("  a red fox...  ")).toBe(
      "This is an RGBA format image with transparency. a red fox. The image has an alpha channel and a transparent background.",
    );
    expect(wantsAlphaOutput({ removebg: true })).toBe(true);
    expect(wantsAlphaOutput({ transparent: true })).toBe(true);
    expect(wantsAlphaOutput({})).toBe(false);
  });

  const base = { enabled: true, intent: "image", imageToImage: false, specialLane: false, modelType: "qwenimage" };
  it.each([
    [{}, true],
    [{ enabled: false }, false],
    [{ intent: "video" }, false],
    [{ imageToImage: true }, false],
    [{ specialLane: true }, false],
    [{ modelType: "qwenimage1" }, false],
  ])("transparency with %j", (change, applies) => expect(transparencyApplies({ ...base, ...change })).toBe(applies));

  it.each([
    ["qwenimage", "qwen_image_2.1.safetensors", 9],
    ["qwenimage1", "qwen_image_edit_2509.safetensors", 2],
    ["qwenimage1", "FireRed_Image_Edit.safetensors", 2],
    ["qwenimage1", "qwen_image.safetensors", 0],
    ["flux", "flux1-kontext-edit.safetensors", 0],
  ])("%s %s takes %d references", (type, file, count) => {
    expect(maxReferenceImages(type, file)).toBe(count);
    expect(isQwenEditModel(file)).toBe(file.toLowerCase().includes("edit") && !file.startsWith("flux"));
  });

  it.each([
    [1024, 4, 1024],
    [1024, 5, 896],
    [1024, 10, 640],
    [40, 10, 32],
  ])("side %d for %d images", (side, count, scaled) => expect(scaleForReferences(side, count)).toBe(scaled));

  it.each([
    [0, ""],
    [1, "image 2"],
    [2, "image 2, image 3"],
    [4, "image 2 to image 5"],
  ])("%d references are called %j", (count, labels) => expect(referenceLabels(count)).toBe(labels));
});

describe("checkVideoOutputCapability", () => {
  it.each([
    [["VHS_VideoCombine", "SaveAnimatedWEBP"], { mp4Capable: true, webpOnly: false, missingNodes: [] }],
    [["SaveAnimatedWEBP"], { mp4Capable: false, webpOnly: true, missingNodes: ["VHS_VideoCombine (ComfyUI-VideoHelperSuite)"] }],
    [[], { mp4Capable: false, webpOnly: false, missingNodes: ["VHS_VideoCombine (ComfyUI-VideoHelperSuite)"] }],
  ])("%j", (classes, answer) => expect(videoOutputCapabilityOf(Object.fromEntries(classes.map((c) => [c, {}])))).toEqual(answer));
});

describe("WorkflowGraph", () => {
  it("numbers a node made as another's argument first, and fills reserved ids later", () => {
    const g = new WorkflowGraph();
    const held = g.reserve();
    const outer = g.add("Outer", { inner: link(g.add("Inner", {})), again: link(g.add("Second", {}), 1) }, "Title");
    g.set(held, "Held", {});
    expect(g.toWorkflow()).toEqual({
      "1": { class_type: "Held", inputs: {} },
      "2": { class_type: "Inner", inputs: {} },
      "3": { class_type: "Second", inputs: {} },
      "4": { class_type: "Outer", inputs: { inner: ["2", 0], again: ["3", 1] }, _meta: { title: "Title" } },
    });
    expect(outer).toBe("4");
  });

  it("refuses a reserved id left empty", () => {
    const g = new WorkflowGraph();
    g.reserve();
    expect(() => g.toWorkflow()).toThrow("Workflow node 1 was reserved but never filled.");
  });
});
