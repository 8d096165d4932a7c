// Which controls the quick parameters and the Advanced settings panel show,
// from the intent, the lane (local or cloud), the host (Mac or not) and the
// chosen model. Pure: the components read these facts and draw.
import { cloudModelById } from "../../cloud/catalogue/selection";
import { studioModel } from "../../cloud/catalogue/studio";
import { clipLengths } from "../../cloud/presets";
import { cloudModelForIntent } from "../../cloud/roles";
import { classifyModel } from "../../comfy/models/types";
import { modeById } from "../modes";
import type { CreateFields } from "../create_store";
import { typeRow, type TypeDefaults } from "../store/defaults";
import { studioModelOf } from "../store/derived";
import { deriveIntent } from "../store/intent";
import type { MacVideoFacts, ModelListEntry } from "../store/types";

export type QuickKind = "image" | "audio" | "video";

const VIDEO_INTENTS = new Set(["video", "animate", "extend", "motion", "lipsync"]);
const CLOUD_QUIET_OPS = new Set(["lipsync", "music", "extend", "motion"]);
const LORA_VIDEO_TYPES = new Set(["wan", "wan22", "hunyuan", "ltx", "mochi", "cosmos", "minimaxh3"]);
const REWRITE_INTENTS = new Set(["image", "video", "animate", "music"]);

export type PanelState = Pick<
  CreateFields,
  | "intent"
  | "backend"
  | "mode"
  | "removebg"
  | "utilityOp"
  | "cloudOp"
  | "videoSubMode"
  | "imageSubMode"
  | "characterTab"
  | "imageModel"
  | "imageModelType"
  | "videoModel"
  | "localOpModel"
  | "cloudImageModel"
  | "cloudVideoModel"
  | "cloudOpModel"
  | "selectedCharacter"
  | "imageModelList"
  | "videoModelList"
  | "motionModelList"
>;

export interface PanelHost {
  /** The host is a Mac. */
  mac: boolean;
  /** An imported workflow is assigned to the Motion Control model. */
  motionWorkflow?: boolean;
}

/** The studio model the cloud lane would run, when it is one. */
export function cloudStudioModel(state: PanelState): string | undefined {
  return state.backend === "cloud" ? studioModelOf(state) : undefined;
}

/** The cloud model id the lane would run. */
export function cloudModelId(state: PanelState): string {
  try {
    return cloudModelForIntent(deriveIntent(state), state);
  } catch {
    return "";
  }
}

export function quickKind(intent: string): QuickKind {
  if (intent === "character") return "image";
  if (intent === "music") return "audio";
  return VIDEO_INTENTS.has(intent) ? "video" : "image";
}

/** The model the panel speaks of (name and type). */
export function panelModel(state: PanelState): { name: string; type: string; entry?: ModelListEntry } {
  const intent = deriveIntent(state);
  if (intent === "motion") {
    const entry = state.motionModelList.find((e) => e.name === state.localOpModel);
    return { name: state.localOpModel, type: state.localOpModel ? classifyModel(state.localOpModel) : "unknown", entry };
  }
  if (state.mode === "image") {
    const entry = state.imageModelList.find((e) => e.name === state.imageModel);
    return { name: state.imageModel, type: state.imageModelType || "unknown", entry };
  }
  const listed = state.videoModelList.find((e) => e.name === state.videoModel);
  const entry = listed ?? state.videoModelList[0];
  const name = entry?.name ?? state.videoModel;
  return { name, type: name ? classifyModel(name) : "unknown", entry };
}

/** The defaults row the video quick parameters use. */
export function videoRow(state: PanelState): TypeDefaults {
  const intent = deriveIntent(state);
  if (intent === "lipsync") return typeRow("wans2v");
  if (intent === "motion") return typeRow("wananimate");
  const model = state.backend === "cloud" ? cloudModelId(state) : state.videoModel;
  return typeRow(model ? classifyModel(model) : "unknown");
}

/** Whether the quick row shows nothing at all. */
export function quickRowHidden(state: PanelState): boolean {
  const intent = deriveIntent(state);
  if (intent === "character" && state.characterTab === "train") return true;
  if (state.backend !== "cloud") return false;
  if (CLOUD_QUIET_OPS.has(intent)) return true;
  const studio = cloudStudioModel(state);
  return !!studio && !(intent === "character" && state.characterTab === "use");
}

export function needsSource(intent: string): boolean {
  return modeById(intent)?.needsSource === true;
}

export function takesMask(intent: string): boolean {
  return modeById(intent)?.allowsMask === true;
}

/** Clip lengths of the cloud video model, in seconds. */
export function cloudLengths(state: PanelState): number[] {
  const id = cloudModelId(state);
  return id ? clipLengths(id) : [];
}

/** The cloud model takes a guidance value. */
export function cloudTakesGuidance(state: PanelState): boolean {
  const model = cloudModelById(cloudModelId(state));
  return model?.cfg === true;
}

export function hasRewriteKind(state: PanelState): boolean {
  const intent = deriveIntent(state);
  if (!REWRITE_INTENTS.has(intent)) return false;
  if (intent === "music" && state.backend === "cloud") {
    const model = cloudModelById(cloudModelId(state));
    if (model?.lyrics === true) return false;
    const studio = cloudStudioModel(state);
    if (studio && studioModel(studio)?.promptField === "lyrics") return false;
  }
  return true;
}

/** A Mac image model that does its own sampling. */
export function ownSampling(entry: ModelListEntry | undefined): boolean {
  return entry?.ownSampling === true;
}

export interface PanelSections {
  studio: string | undefined;
  quality: boolean;
  steps: boolean;
  cfg: boolean;
  cfgLabel: "Guidance" | "CFG scale";
  size: boolean;
  videoPresets: boolean;
  nativeHires: boolean;
  transparent: boolean;
  batch: boolean;
  shots: boolean;
  frames: boolean;
  expert: boolean;
  samplers: boolean;
  denoise: "Denoise (raw)" | "Edit strength" | null;
  maskFeather: boolean;
  loraStack: boolean;
  vae: boolean;
  workflow: boolean;
  /** The Mac engine's facts of the chosen video model (local lane on a Mac), else null. */
  macVideo: MacVideoFacts | null;
  /** The Mac video "Length" in place of frames and FPS. */
  macLength: boolean;
}

/** What the "Advanced settings" panel shows for this state. */
export function panelSections(state: PanelState, host: PanelHost): PanelSections {
  const intent = deriveIntent(state);
  const cloud = state.backend === "cloud";
  const mac = host.mac && !cloud;
  const video = state.mode === "video" || VIDEO_INTENTS.has(intent);
  const music = intent === "music";
  const model = panelModel(state);
  const macVideo = mac && video ? (model.entry?.mlxVideo ?? null) : null;
  const macGrid = typeof macVideo?.sizeGrid === "number";
  const macSteps = typeof macVideo?.steps === "number" || typeof macVideo?.maxSteps === "number";
  const motionWorkflow = intent === "motion" && !cloud && host.motionWorkflow === true;
  const studio = cloudStudioModel(state);

  const quality = !(mac && music) && !motionWorkflow && !(mac && video && !macGrid && !macSteps);
  const imageOwnSampling = mac && !video && ownSampling(model.entry);
  const steps = quality && !(cloud && video) && !imageOwnSampling && !(mac && video && !macSteps);
  const cfg = quality && (cloud ? cloudTakesGuidance(state) : !imageOwnSampling && !(mac && video) && !(mac && music));
  const size = quality && !music && (!(mac && video) || macGrid);

  const macLoras = mac && (video ? Array.isArray(macVideo?.loras) || macVideo?.loras === true : model.entry?.mlxLoras === true);
  const expert = motionWorkflow ? false : cloud ? intent === "edit" : mac ? intent === "edit" || macLoras : !music;
  const loraStack =
    expert &&
    (mac
      ? macLoras
      : !cloud && intent !== "motion" && intent !== "lipsync" && (!video || LORA_VIDEO_TYPES.has(model.type)));

  return {
    studio,
    quality,
    steps,
    cfg,
    cfgLabel: video ? "Guidance" : "CFG scale",
    size,
    videoPresets: size && video && !mac,
    nativeHires: !cloud && intent === "image" && state.mode === "image" && (!mac || (model.entry?.editImages ?? 0) > 0),
    transparent: !cloud && intent === "image" && model.type === "qwenimage",
    batch: !video && !cloud && !(mac && music),
    shots: !cloud && intent === "video" && (mac ? macVideo?.multishot === true : model.type === "ltx25"),
    frames: video && !mac && !motionWorkflow,
    expert,
    samplers: expert && !cloud && !mac,
    denoise: expert && intent === "edit" ? (mac ? "Edit strength" : "Denoise (raw)") : null,
    maskFeather: expert && !cloud && takesMask(intent),
    loraStack,
    vae: expert && !cloud && !video && !mac,
    workflow: !cloud && !mac && !!model.name && !studio,
    macVideo,
    macLength: !!macVideo && intent !== "lipsync",
  };
}

// ---- the Qwen3-VL text-encoder choice ----

const QWEN3_VL_8B = /qwen3[-_.]?vl[-_.]?8b/i;
const NO_FILTER = /heretic|abliterat/i;

export interface EncoderVariants {
  official?: string;
  unfiltered?: string;
}

export function qwenEncoderVariants(files: readonly string[]): EncoderVariants {
  const out: EncoderVariants = {};
  for (const file of files) {
    if (!QWEN3_VL_8B.test(file)) continue;
    if (NO_FILTER.test(file)) out.unfiltered ??= file;
    else out.official ??= file;
  }
  return out;
}

/** The selected variant: the stored one when present, else the first present. */
export function selectedEncoder(stored: string, variants: EncoderVariants): "official" | "unfiltered" {
  if (stored === "unfiltered" && variants.unfiltered) return "unfiltered";
  if (stored === "official" && variants.official) return "official";
  return variants.official ? "official" : "unfiltered";
}

export const FALLBACK_SAMPLERS = ["euler", "euler_ancestral", "dpmpp_2m", "dpmpp_2m_sde", "dpmpp_3m_sde", "heun", "dpm_2", "lms", "ddim", "uni_pc"];
export const FALLBACK_SCHEDULERS = ["normal", "karras", "simple", "sgm_uniform", "exponential", "beta", "ddim_uniform"];
