// The graph of every strategy without a wiring of its own: checkpoints,
// AnimateDiff, and the families loaded as a UNet with separate text encoders
// and VAE. It covers text-to-image, image-to-image, inpainting, Qwen edits,
// transparent Qwen-Image output, and text- and image-to-video.
import { comfyFilenamePrefix, vaeDecodeNode } from "../../comfy/graph_rules";
import { isQwenEditModel } from "./edit_rules";
import { GenericBuild, type GenericGraphContext, type Wires } from "./generic_build";
import {
  editReferences,
  emptyLatent,
  imageToVideoLatent,
  inpaintLatent,
  plainEncode,
  qwen21Encode,
  qwenEditPlusEncode,
} from "./generic_conditioning";
import { clipSkip, loaders, loras, vaeOverride } from "./generic_loaders";
import { link, type Link, type Workflow } from "./graph";
import { saveVideoWithFallback } from "./graphs/video_common";

export type { GenericGraphContext } from "./generic_build";
export { MOCHI_I2V_TEXT } from "./generic_conditioning";

export const LOCAL_INPAINT_TEXT =
  "Local image editing needs an SD 1.5 / SDXL checkpoint. Pick a checkpoint model for Edit. FLUX and video models are not wired for local inpaint.";
// The AuraFlow shift of the families sampled through it, or null.
function auraFlowShift(b: GenericBuild): number | null {
  if (b.s === "unet_chroma") return 1;
  if (b.s === "unet_lumina2") return 6;
  if (b.s === "unet_qwenimage1") return isQwenEditModel(b.file) ? 3 : 3.1;
  return null;
}

function modelSampling(b: GenericBuild, w: Wires): void {
  const shift = auraFlowShift(b);
  if (shift !== null && b.present("ModelSamplingAuraFlow")) {
    w.model = link(b.g.add("ModelSamplingAuraFlow", { model: w.model, shift }));
  }
  if (b.s === "unet_hidream" && b.present("ModelSamplingSD3")) {
    const shift = b.file.toLowerCase().includes("dev") ? 6 : 3;
    w.model = link(b.g.add("ModelSamplingSD3", { model: w.model, shift }));
  }
  if (b.qwenEditPlus && b.present("CFGNorm")) {
    w.model = link(b.g.add("CFGNorm", { model: w.model, strength: 1 }));
  }
}

function sample(b: GenericBuild, w: Wires): Link {
  const r = b.r;
  const denoise = b.inpaint ? (r.denoise ?? 0.85) : b.imageToImage ? r.denoise : 1;
  return link(
    b.g.add("KSampler", {
      model: w.model,
      positive: w.positive,
      negative: w.negative,
      latent_image: w.latent,
      seed: b.ctx.seed,
      steps: r.steps,
      cfg: r.cfgScale,
      sampler_name: r.sampler,
      scheduler: r.scheduler,
      denoise,
    }),
  );
}

function decodeAndSave(b: GenericBuild, w: Wires, samples: Link): void {
  if (b.video) {
    const decode = vaeDecodeNode(samples, w.vae, b.present("VAEDecodeTiled"));
    const images = link(b.g.add(decode.class_type, decode.inputs));
    saveVideoWithFallback(b.g, images, b.r.fps ?? 16, b.r.prompt, b.nodes);
    return;
  }
  const images = link(b.g.add("VAEDecode", { samples, vae: w.vae }));
  b.g.add("SaveImage", { images, filename_prefix: comfyFilenamePrefix(b.r.prompt, false) });
}

export async function buildGenericGraph(context: GenericGraphContext): Promise<Workflow> {
  const b = new GenericBuild(context);
  const w = await loaders(b);
  loras(b, w);
  vaeOverride(b, w);
  clipSkip(b, w);
  const { references, memoryGb } = b.isEdit ? await editReferences(b) : { references: [], memoryGb: null };

  let editSource: Link | null = null;
  if (b.s === "unet_qwenimage") qwen21Encode(b, w, references, memoryGb);
  else if (b.qwenEditPlus) editSource = qwenEditPlusEncode(b, w, references);
  else plainEncode(b, w);

  if (b.qwen21Edit) {
    // The encoder's third output already is the latent.
  } else if (editSource) {
    w.latent = link(b.g.add("VAEEncode", { pixels: editSource, vae: w.vae }));
  } else if (b.inpaint) {
    inpaintLatent(b, w);
  } else if (b.imageToImage) {
    const pixels = link(b.g.add("LoadImage", { image: b.r.inputImage }));
    w.latent = link(b.g.add("VAEEncode", { pixels, vae: w.vae }));
  } else if (b.imageToVideo) {
    imageToVideoLatent(b, w);
  } else {
    w.latent = emptyLatent(b);
  }

  modelSampling(b, w);
  decodeAndSave(b, w, sample(b, w));
  return b.g.toWorkflow();
}
