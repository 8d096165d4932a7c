// Which wiring a model family gets on this ComfyUI, from the node classes it
// has. An unavailable strategy carries the sentence the user sees; the
// reason of an available one is only logged.
import type { NodeCategories } from "../../comfy/catalogue";
import { installHintFor, LTX25_NEEDS_UPDATE, type InstallHint } from "./errors";

export type Strategy =
  | "checkpoint"
  | "animatediff"
  | "unet_sdxl"
  | "unet_sd15"
  | "unet_chroma"
  | "unet_hidream"
  | "unet_sd3"
  | "unet_lumina2"
  | "unet_qwenimage1"
  | "unet_flux"
  | "unet_flux2"
  | "unet_krea2"
  | "unet_zimage"
  | "unet_ernie_image"
  | "unet_qwenimage"
  | "unet_video"
  | "unet_ltx"
  | "unet_mochi"
  | "unet_cosmos"
  | "svd"
  | "wan22"
  | "framepack"
  | "minimaxh3"
  | "ltx25"
  | "unavailable";

export type DedicatedStrategy = "svd" | "wan22" | "framepack" | "minimaxh3" | "ltx25";
export const DEDICATED_STRATEGIES: readonly Strategy[] = ["svd", "wan22", "framepack", "minimaxh3", "ltx25"];

export interface StrategyChoice {
  strategy: Strategy;
  reason: string;
  installHint?: InstallHint;
}

/** Folder → file names, as the ComfyUI client lists them. */
export type AvailableModels = Record<string, readonly string[]>;

const NOT_BUILT = (family: string) =>
  `${family} is not supported in this build yet. Its pipeline needs a rebuild against the current wrapper, ` +
  "so please pick another video model such as Wan, LTX or SVD for now.";

const UNKNOWN_ARCHITECTURE =
  "Velto AI could not determine this model's architecture, so it will not guess a ComfyUI pipeline for it. " +
  "If this is a known model family, please report it so Velto AI can recognize it.";

const FRAMEPACK_MISSING =
  "FramePack needs the ComfyUI-FramePackWrapper custom nodes. Install via ComfyUI Manager " +
  '(Manager → Install Custom Nodes → search "FramePackWrapper") or git clone the repo into ComfyUI/custom_nodes/.';

// Families that need the UNet, text-encoder and VAE loaders, with their names in the refusal.
const UNET_CLIP_VAE: Record<string, { strategy: Strategy; label: string }> = {
  ernie_image: { strategy: "unet_ernie_image", label: "ERNIE-Image" },
  zimage: { strategy: "unet_zimage", label: "Z-Image" },
  flux2: { strategy: "unet_flux2", label: "FLUX 2" },
  flux: { strategy: "unet_flux", label: "FLUX" },
  krea2: { strategy: "unet_krea2", label: "Krea 2" },
  wan: { strategy: "unet_video", label: "Wan/Hunyuan" },
  hunyuan: { strategy: "unet_video", label: "Wan/Hunyuan" },
  mochi: { strategy: "unet_mochi", label: "Mochi" },
  cosmos: { strategy: "unet_cosmos", label: "Cosmos" },
};

const OWN_SET_FAMILIES = new Set(["chroma", "hidream", "sd3", "lumina2", "qwenimage1"]);

const unavailable = (reason: string, installHint?: InstallHint): StrategyChoice => ({
  strategy: "unavailable",
  reason,
  ...(installHint ? { installHint } : {}),
});

export function determineStrategy(
  modelType: string,
  isVideo: boolean,
  groups: NodeCategories,
  models: AvailableModels,
): StrategyChoice {
  const loaders = new Set(groups.loaders ?? []);
  const U = loaders.has("UNETLoader");
  const C = loaders.has("CheckpointLoaderSimple");
  const L = loaders.has("CLIPLoader");
  const V = loaders.has("VAELoader");
  const ULV = U && L && V;
  const has = (group: string, name: string) => (groups[group] ?? []).includes(name);
  const ok = (strategy: Strategy, reason: string): StrategyChoice => ({ strategy, reason });

  const trio = UNET_CLIP_VAE[modelType];
  if (trio) {
    return ULV
      ? ok(trio.strategy, "UNETLoader + CLIPLoader + VAELoader available")
      : unavailable(`${trio.label} requires UNETLoader + CLIPLoader + VAELoader nodes`);
  }
  if (OWN_SET_FAMILIES.has(modelType)) {
    return (U || C) && V
      ? ok(`unet_${modelType}` as Strategy, "model loader + VAELoader available")
      : unavailable(`${modelType} needs UNETLoader and VAELoader. Update ComfyUI in Settings.`);
  }
  switch (modelType) {
    case "qwenimage":
      if (!ULV) return unavailable("Qwen-Image 2.1 requires UNETLoader + CLIPLoader + VAELoader nodes");
      return has("textEncoders", "TextEncodeQwenImage21")
        ? ok("unet_qwenimage", "TextEncodeQwenImage21 available")
        : unavailable("Qwen-Image 2.1 needs ComfyUI 0.37.0 or newer. Update ComfyUI in Settings.");
    case "ltx25":
      if (!ULV) return unavailable("LTX 2.5 requires UNETLoader + CLIPLoader + VAELoader nodes");
      return has("samplers", "LTXVDualCFGGuider") ? ok("ltx25", "LTXVDualCFGGuider available") : unavailable(LTX25_NEEDS_UPDATE);
    case "ltx":
      return U && L ? ok("unet_ltx", "UNETLoader + CLIPLoader available") : unavailable("LTX Video requires UNETLoader + CLIPLoader nodes");
    case "minimaxh3":
      return ULV && has("latentInit", "MiniMaxH3ImageToVideo")
        ? ok("minimaxh3", "MiniMaxH3ImageToVideo available")
        : unavailable("MiniMax H3 needs a newer ComfyUI. Update ComfyUI in Settings.");
    case "wan22":
      return ULV && has("latentInit", "Wan22ImageToVideoLatent")
        ? ok("wan22", "Wan22ImageToVideoLatent available")
        : unavailable(
            "Wan 2.2 TI2V-5B needs the Wan22ImageToVideoLatent node (ComfyUI ≥ v0.3.46). Update ComfyUI, then try again.",
          );
    case "svd":
      return loaders.has("ImageOnlyCheckpointLoader")
        ? ok("svd", "ImageOnlyCheckpointLoader available")
        : unavailable("SVD requires ImageOnlyCheckpointLoader node");
    case "cogvideo":
      return unavailable(NOT_BUILT("CogVideoX"));
    case "framepack":
      return has("samplers", "FramePackSampler")
        ? ok("framepack", "FramePackSampler available")
        : unavailable(FRAMEPACK_MISSING, installHintFor("ComfyUI-FramePackWrapper"));
    case "pyramidflow":
      return unavailable(NOT_BUILT("Pyramid Flow"));
    case "allegro":
      return unavailable("Allegro is not supported in this build. Please pick another video model such as Wan, LTX or SVD.");
  }
  const motionModels = models.animatediff_models ?? models.motionModels ?? [];
  if (isVideo && has("motion", "ADE_LoadAnimateDiffModel") && C && motionModels.length > 0) {
    return ok("animatediff", "AnimateDiff nodes and a motion model available");
  }
  if (C) return ok("checkpoint", "CheckpointLoaderSimple available");
  return unavailable(ULV ? UNKNOWN_ARCHITECTURE : "No compatible loader nodes found in ComfyUI");
}
