// Steps 1–4 of the generic graph: the model, text-encoder and VAE loaders
// of each strategy, then LoRAs, a VAE override and CLIP skip.
import { findFluxCLIPPair, findMatchingCLIP, findMatchingVAE } from "../../comfy/models";
import { MissingComponentsError, pickFamilyComponents, type ComponentFamily } from "./components";
import { errorText, missingComponentsIn } from "./errors";
import type { GenericBuild, Wires } from "./generic_build";
import { link, type Link } from "./graph";
import { optionsOf, textEncoderFilesOf, unetLoaderNode } from "./loaders";
import { normalizeLoraList, normalizeLoraStrengths, resolveLoraNames, resolveVaeName } from "./loras";
import type { Strategy } from "./strategy";

const OWN_SET: Partial<Record<Strategy, ComponentFamily>> = {
  unet_chroma: "chroma",
  unet_hidream: "hidream",
  unet_sd3: "sd3",
  unet_lumina2: "lumina2",
  unet_qwenimage1: "qwenimage1",
  unet_sdxl: "sdxl_unet",
  unet_sd15: "sd15_unet",
};

const UNET_FAMILIES = new Set<Strategy>([
  "unet_flux",
  "unet_flux2",
  "unet_krea2",
  "unet_zimage",
  "unet_ernie_image",
  "unet_qwenimage",
  "unet_video",
  "unet_ltx",
  "unet_mochi",
  "unet_cosmos",
]);

const CLIP_TYPES: Record<string, string> = {
  zimage: "qwen_image",
  qwenimage: "qwen_image",
  ernie_image: "flux2",
  flux2: "flux2",
  krea2: "krea2",
  flux: "flux",
  ltx: "ltxv",
  wan: "wan",
  hunyuan: "wan",
  mochi: "mochi",
  cosmos: "cosmos",
};

const OWN_SET_CLIP_TYPES: Partial<Record<ComponentFamily, string>> = {
  chroma: "chroma",
  lumina2: "lumina2",
  qwenimage1: "qwen_image",
};

const tooOldForClass = (cls: string) =>
  `Your ComfyUI is too old for this model (it has no ${cls} node). Update ComfyUI, then try again.`;

export async function loaders(b: GenericBuild): Promise<Wires> {
  if (b.s === "checkpoint") return checkpointLoader(b);
  if (b.s === "animatediff") return animateDiffLoaders(b);
  const family = OWN_SET[b.s];
  if (family) return ownSetLoaders(b, family);
  if (UNET_FAMILIES.has(b.s)) return unetLoaders(b);
  return b.fail(`No graph is wired for the "${b.s}" strategy.`);
}

function checkpointLoader(b: GenericBuild): Wires {
  const { checkpoints, unets } = b.ctx;
  if (checkpoints.length > 0 && !checkpoints.includes(b.file)) {
    if (unets.includes(b.file)) {
      b.fail(
        `Velto AI does not recognize which model family ${b.file} belongs to, so it has no pipeline for it. ` +
          "It sits in models/diffusion_models, where an SD 1.5 / SDXL checkpoint does not work. " +
          "Pick another model, or report the file name so Velto AI can learn it.",
      );
    }
    b.fail(
      `${b.file} is no longer in ComfyUI's model list. It may have been moved or deleted. ` +
        "Pick another model, or restart ComfyUI after adding files.",
    );
  }
  const ckpt = b.g.add("CheckpointLoaderSimple", { ckpt_name: b.file });
  return { model: link(ckpt, 0), clip: link(ckpt, 1), vae: link(ckpt, 2) };
}

function animateDiffLoaders(b: GenericBuild): Wires {
  const ckpt = b.g.add("CheckpointLoaderSimple", { ckpt_name: b.file });
  const motionModel = optionsOf(b.nodes, "ADE_LoadAnimateDiffModel", "model_name")[0];
  const evolved = b.g.add("ADE_UseEvolvedSampling", {
    model: link(ckpt, 0),
    m_models: link(
      b.g.add("ADE_ApplyAnimateDiffModelSimple", {
        motion_model: link(b.g.add("ADE_LoadAnimateDiffModel", { model_name: motionModel })),
      }),
    ),
    beta_schedule: "autoselect",
  });
  return { model: link(evolved, 0), clip: link(ckpt, 1), vae: link(ckpt, 2) };
}

function modelLoader(b: GenericBuild): string {
  if (b.ctx.allInOne) return b.g.add("CheckpointLoaderSimple", { ckpt_name: b.file });
  return unetLoaderNode(b.g, b.file, b.nodes, b.s);
}

// The text encoder loader's type must be one it knows.
function checkClipType(b: GenericBuild, type: string): void {
  const types = optionsOf(b.nodes, "CLIPLoader", "type");
  if (types.length > 0 && !types.includes(type)) {
    b.fail(
      `Your ComfyUI is too old for ${b.t} models (its text encoder loader has no "${type}" type). Update ComfyUI, then try again.`,
      { needsComfyUpdate: true },
    );
  }
}

function ownSetLoaders(b: GenericBuild, family: ComponentFamily): Wires {
  const parts = b.r.modelParts;
  const { allInOne } = b.ctx;
  const pickEncoders = !(allInOne && parts?.textEncoder);
  const pickVae = !(allInOne && parts?.vae);
  let encoders: string[] = [];
  let vaeFile: string | null = null;
  if (pickEncoders || pickVae) {
    try {
      const picked = pickFamilyComponents(family, textEncoderFilesOf(b.nodes), optionsOf(b.nodes, "VAELoader", "vae_name"), {
        textEncoders: pickEncoders,
        vae: pickVae,
      });
      encoders = picked.textEncoders;
      vaeFile = picked.vae;
    } catch (error) {
      // An all-in-one checkpoint of unknown make-up carries its own parts.
      if (!(allInOne && !parts)) {
        const missing = error instanceof MissingComponentsError ? error.missing : [];
        b.fail(errorText(error), { missing });
      }
    }
  }
  const model = modelLoader(b);
  let clip: Link = link(model, 1);
  if (encoders.length > 0) clip = link(familyClipLoader(b, family, encoders), 0);
  const vae: Link = vaeFile ? link(b.g.add("VAELoader", { vae_name: vaeFile }), 0) : link(model, 2);
  return { model: link(model, 0), clip, vae };
}

function familyClipLoader(b: GenericBuild, family: ComponentFamily, encoders: string[]): string {
  const named = (count: number) =>
    Object.fromEntries(encoders.slice(0, count).map((name, i) => [`clip_name${i + 1}`, name]));
  let cls: string;
  let inputs: Record<string, unknown>;
  if (family === "hidream") {
    cls = "QuadrupleCLIPLoader";
    inputs = named(4);
  } else if (family === "sd3") {
    cls = "TripleCLIPLoader";
    inputs = named(3);
  } else if (family === "sdxl_unet") {
    cls = "DualCLIPLoader";
    inputs = { ...named(2), type: "sdxl" };
  } else {
    cls = "CLIPLoader";
    inputs = { clip_name: encoders[0], type: OWN_SET_CLIP_TYPES[family] ?? "stable_diffusion", device: "default" };
  }
  if (!b.present(cls)) b.fail(tooOldForClass(cls), { needsComfyUpdate: true });
  if (cls === "CLIPLoader") checkClipType(b, inputs.type as string);
  return b.g.add(cls, inputs);
}

async function unetLoaders(b: GenericBuild): Promise<Wires> {
  const parts = b.r.modelParts;
  const { allInOne } = b.ctx;
  const ownPartsServe = allInOne && !parts;
  const clipType = CLIP_TYPES[b.t] ?? "flux";
  const needClip = !(allInOne && parts?.textEncoder);
  const ltx = b.s === "unet_ltx";
  // LTX Video decodes with the checkpoint's own VAE; a UNet file has none, so it gets the family's VAE file.
  const needVae = ltx ? !allInOne : !(allInOne && parts?.vae);
  const dualFlux = b.t === "flux" && b.present("DualCLIPLoader");

  const lookUp = async <T>(find: () => Promise<T>, fallbackText: string): Promise<T | null> => {
    try {
      return await find();
    } catch (error) {
      // An all-in-one checkpoint of unknown make-up carries its own parts.
      if (ownPartsServe) return null;
      const message = errorText(error) || fallbackText;
      return b.fail(message, { missing: missingComponentsIn(b.t, message) });
    }
  };
  type ClipFiles = { t5: string; clipL: string } | { single: string };
  const clipLookup = (): Promise<ClipFiles> =>
    dualFlux
      ? findFluxCLIPPair()
      : findMatchingCLIP(b.t, b.file, b.r.qwenTextEncoder).then((name) => ({ single: name }));
  const vaeLookup = () => findMatchingVAE(b.t);
  const [clipFiles, vaeFile] = await Promise.all([
    needClip ? lookUp(clipLookup, "Required text encoder not found in ComfyUI.") : Promise.resolve(null),
    needVae ? lookUp(vaeLookup, "Required VAE not found in ComfyUI.") : Promise.resolve(null),
  ]);

  if (clipFiles && "single" in clipFiles) checkClipType(b, clipType);
  const model = modelLoader(b);
  let clip: Link = link(model, 1);
  if (clipFiles && "t5" in clipFiles) {
    clip = link(b.g.add("DualCLIPLoader", { clip_name1: clipFiles.t5, clip_name2: clipFiles.clipL, type: "flux" }));
  } else if (clipFiles && "single" in clipFiles) {
    clip = link(b.g.add("CLIPLoader", { clip_name: clipFiles.single, type: clipType, device: "default" }));
  }
  const vae: Link = vaeFile ? link(b.g.add("VAELoader", { vae_name: vaeFile })) : link(model, 2);
  return { model: link(model, 0), clip, vae };
}

export function loras(b: GenericBuild, w: Wires): void {
  const names = normalizeLoraList(b.r.lora);
  if (!names.length) return;
  const resolved = resolveLoraNames(names, optionsOf(b.nodes, "LoraLoader", "lora_name"));
  const strengths = normalizeLoraStrengths(b.r.loraStrength, resolved.length);
  resolved.forEach((lora_name, i) => {
    const id = b.g.add("LoraLoader", {
      lora_name,
      strength_model: strengths[i],
      strength_clip: strengths[i],
      model: w.model,
      clip: w.clip,
    });
    w.model = link(id, 0);
    w.clip = link(id, 1);
  });
}

export function vaeOverride(b: GenericBuild, w: Wires): void {
  const wanted = b.r.vae;
  if (!wanted || wanted === "auto") return;
  const installed = optionsOf(b.nodes, "VAELoader", "vae_name");
  let name: string | null = wanted;
  if (installed.length > 0 && !installed.includes(wanted)) name = resolveVaeName(wanted, installed);
  if (name === null) {
    b.fail(
      `VAE "${wanted}" is not installed in ComfyUI. Installed VAEs: ${installed.slice(0, 12).join(", ")}. ` +
        "Put the file into ComfyUI/models/vae and retry, or clear the VAE override.",
    );
  }
  w.vae = link(b.g.add("VAELoader", { vae_name: name }));
}

export function clipSkip(b: GenericBuild, w: Wires): void {
  const skip = b.r.clipSkip;
  if (typeof skip === "number" && skip > 0) {
    w.clip = link(b.g.add("CLIPSetLastLayer", { stop_at_clip_layer: -skip, clip: w.clip }));
  }
}
