// Steps 5–8 of the generic graph: Qwen edits and their references, the
// prompt encoders, and the latent the sampler starts from (empty, encoded
// from the source, inpainting or image-to-video conditioning).
import { choiceListFromSpec, getSystemVRAM } from "../../comfy/catalogue";
import { isMacOS } from "../../bridge/shell";
import {
  maxReferenceImages,
  qwenEditImageLimit,
  qwenEditLimitText,
  qwenEditResolution,
  scaleForReferences,
  transparentPrompt,
} from "./edit_rules";
import type { GenericBuild, Wires } from "./generic_build";
import { link, type Link } from "./graph";

const LUMINA_SYSTEM =
  "You are an assistant designed to generate superior images with the superior degree of image-text alignment based on textual prompts or user prompts.";
const LUMINA_NEGATIVE_SYSTEM = "You are an assistant designed to generate low-quality images based on textual prompts";
const PROMPT_START = " <Prompt Start> ";

export const MOCHI_I2V_TEXT =
  "Mochi is text-to-video only, pick an i2v-capable model (WAN i2v, WAN 2.2 ti2v, SVD, LTX, Cosmos) to animate an image.";

export async function editReferences(b: GenericBuild): Promise<{ references: string[]; memoryGb: number | null }> {
  const references = (b.r.referenceImages ?? []).slice(0, maxReferenceImages(b.t, b.file));
  let memoryGb: number | null = null;
  if (references.length > 0 && !isMacOS()) {
    memoryGb = await getSystemVRAM().catch(() => null);
  }
  if (b.qwenEditPlus) {
    const limitText = qwenEditLimitText(1 + references.length, memoryGb);
    if (limitText) b.fail(limitText);
    if (!b.present("TextEncodeQwenImageEditPlus")) {
      b.fail("Qwen-Image-Edit needs a newer ComfyUI (TextEncodeQwenImageEditPlus). Update ComfyUI, then try again.", {
        needsComfyUpdate: true,
      });
    }
  }
  return { references, memoryGb };
}

export function qwen21Encode(b: GenericBuild, w: Wires, references: string[], memoryGb: number | null): void {
  const r = b.r;
  let resolution = qwenEditResolution(r.width, r.height);
  const inputs: Record<string, unknown> = {
    clip: w.clip,
    prompt: r.transparent === true && !b.qwen21Edit ? transparentPrompt(r.prompt) : r.prompt,
    negative_prompt: r.negativePrompt ?? "",
  };
  if (b.qwen21Edit) {
    resolution = scaleForReferences(resolution, 1 + references.length, qwenEditImageLimit(memoryGb));
    [r.inputImage as string, ...references].forEach((image, i) => {
      inputs[`images.image_${i + 1}`] = link(b.g.add("LoadImage", { image }));
    });
    inputs.vae = w.vae;
  }
  inputs.resolution = resolution;
  const encoder = b.g.add("TextEncodeQwenImage21", inputs);
  w.positive = link(encoder, 0);
  w.negative = link(encoder, 1);
  if (b.qwen21Edit) w.latent = link(encoder, 2);
}

export function qwenEditPlusEncode(b: GenericBuild, w: Wires, references: string[]): Link {
  let source = link(b.g.add("LoadImage", { image: b.r.inputImage }));
  if (b.present("FluxKontextImageScale")) source = link(b.g.add("FluxKontextImageScale", { image: source }));
  const referenceInputs = Object.fromEntries(
    references.map((image, i) => [`image${i + 2}`, link(b.g.add("LoadImage", { image }))]),
  );
  const encode = (prompt: string) =>
    b.g.add("TextEncodeQwenImageEditPlus", { clip: w.clip, prompt, vae: w.vae, image1: source, ...referenceInputs });
  w.positive = link(encode(b.r.prompt));
  w.negative = link(encode(b.r.negativePrompt ?? ""));
  return source;
}

export function plainEncode(b: GenericBuild, w: Wires): void {
  const lumina = b.s === "unet_lumina2";
  const prompt = lumina ? LUMINA_SYSTEM + PROMPT_START + b.r.prompt : b.r.prompt;
  const positive = b.g.add("CLIPTextEncode", { text: prompt, clip: w.clip });
  w.positive = link(positive);
  const zeroOut = b.s === "unet_ernie_image" || (b.s === "unet_krea2" && b.r.cfgScale === 1);
  if (zeroOut) {
    w.negative = link(b.g.add("ConditioningZeroOut", { conditioning: w.positive }));
    return;
  }
  const negative = b.r.negativePrompt ?? "";
  w.negative = link(
    b.g.add("CLIPTextEncode", { text: lumina ? LUMINA_NEGATIVE_SYSTEM + PROMPT_START + negative : negative, clip: w.clip }),
  );
}

export function emptyLatent(b: GenericBuild): Link {
  const r = b.r;
  const frames = r.frames ?? 1;
  const batch = r.batchSize ?? 1;
  const pick = (...classes: string[]) => classes.find((c) => b.present(c)) ?? classes[classes.length - 1];
  const image = (cls: string) => b.g.add(cls, { width: r.width, height: r.height, batch_size: batch });
  const video = (cls: string) => b.g.add(cls, { width: r.width, height: r.height, length: frames, batch_size: 1 });
  switch (b.s) {
    case "unet_video":
      return link(
        b.present("EmptyHunyuanLatentVideo")
          ? video("EmptyHunyuanLatentVideo")
          : b.g.add("EmptyLatentImage", { width: r.width, height: r.height, batch_size: frames }),
      );
    case "animatediff":
      return link(b.g.add("EmptyLatentImage", { width: r.width, height: r.height, batch_size: frames }));
    case "unet_mochi":
      return link(video(pick("EmptyMochiLatentVideo", "EmptyHunyuanLatentVideo")));
    case "unet_cosmos":
      return link(video(pick("EmptyCosmosLatentVideo", "EmptyHunyuanLatentVideo")));
    case "unet_ltx":
      return link(video("EmptyLTXVLatentVideo"));
    case "unet_flux2":
    case "unet_ernie_image":
      return link(image(pick("EmptyFlux2LatentImage", "EmptySD3LatentImage")));
    case "unet_chroma":
    case "unet_hidream":
    case "unet_sd3":
    case "unet_lumina2":
    case "unet_qwenimage1":
    case "unet_zimage":
    case "unet_flux":
      return link(image(pick("EmptySD3LatentImage", "EmptyLatentImage")));
    default:
      return link(image("EmptyLatentImage"));
  }
}

export function inpaintLatent(b: GenericBuild, w: Wires): void {
  const pixels = link(b.g.add("LoadImage", { image: b.r.inputImage }));
  const mask = link(b.g.add("LoadImageMask", { image: b.r.maskImage, channel: "red" }));
  if (b.present("InpaintModelConditioning")) {
    const id = b.g.add(
      "InpaintModelConditioning",
      { positive: w.positive, negative: w.negative, vae: w.vae, pixels, mask, noise_mask: true },
      "Inpaint Path B",
    );
    w.positive = link(id, 0);
    w.negative = link(id, 1);
    w.latent = link(id, 2);
    return;
  }
  w.latent = link(
    b.g.add("VAEEncodeForInpaint", { pixels, vae: w.vae, mask, grow_mask_by: b.r.growMaskBy ?? 6 }, "Inpaint Path A"),
  );
}

function imageToVideoClass(b: GenericBuild): string {
  if (b.s === "unet_ltx") return "LTXVImgToVideo";
  if (b.s === "unet_cosmos") return "CosmosImageToVideoLatent";
  return b.t === "hunyuan" ? "HunyuanImageToVideo" : "WanImageToVideo";
}

export function imageToVideoLatent(b: GenericBuild, w: Wires): void {
  if (b.s === "unet_mochi") b.fail(MOCHI_I2V_TEXT);
  const cls = imageToVideoClass(b);
  const info = b.nodes[cls];
  if (!info) {
    b.fail(
      `Animating with this model family needs the ${cls} node, which your ComfyUI doesn't have. Update ComfyUI, then try again.`,
      { needsComfyUpdate: true },
    );
  }
  const image = link(b.g.add("LoadImage", { image: b.r.inputImage }));
  const required = (info.input?.required ?? {}) as Record<string, unknown>;
  const optional = (info.input?.optional ?? {}) as Record<string, unknown>;
  const declared = (name: string) => name in required || name in optional;
  const known: Record<string, unknown> = {
    positive: w.positive,
    negative: w.negative,
    vae: w.vae,
    width: b.r.width,
    height: b.r.height,
    length: b.r.frames,
    batch_size: 1,
  };
  const inputs: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(known)) if (declared(name)) inputs[name] = value;
  const imageInput = ["start_image", "image", "init_image"].find(declared);
  if (imageInput) inputs[imageInput] = image;
  for (const [name, spec] of Object.entries(required)) {
    if (name in inputs) continue;
    const fill = declaredFill(spec, cls, name);
    if (fill !== undefined) inputs[name] = fill;
  }
  const id = b.g.add(cls, inputs, "I2V conditioning");
  const outputs = Array.isArray(info.output) ? (info.output as unknown[]) : [];
  const latentIndex = outputs.indexOf("LATENT");
  w.latent = link(id, latentIndex >= 0 ? latentIndex : 0);
  const conditioning = outputs.flatMap((type, i) => (type === "CONDITIONING" ? [i] : []));
  if (conditioning.length > 0) w.positive = link(id, conditioning[0]);
  if (conditioning.length > 1) w.negative = link(id, conditioning[1]);
}

// A required input nobody wires: its first option, else its declared default.
function declaredFill(spec: unknown, cls: string, name: string): unknown {
  if (!Array.isArray(spec)) return undefined;
  if (Array.isArray(spec[0]) || spec[0] === "COMBO") {
    const options = choiceListFromSpec(spec, cls, name);
    if (options.length) return options[0];
  }
  const config = spec[1];
  if (config && typeof config === "object" && "default" in config) return (config as { default: unknown }).default;
  return undefined;
}
