// When the stage offers a starter bundle instead of the prompt: the local
// lane needs models of a kind and the engine has none to offer.
import { videoLaneModels } from "../../comfy/models";
import type { CreateState, ModelListEntry } from "../create_store";
import { laneOf } from "../run/model_pick";
import type { BundleKind, ConnectionState, MlxMissing } from "./types";

export interface BundleCardQuestion {
  state: Pick<
    CreateState,
    | "backend"
    | "cloudOp"
    | "utilityOp"
    | "removebg"
    | "mode"
    | "intent"
    | "imageModelList"
    | "videoModelList"
    | "audioModelList"
    | "lipsyncModelList"
    | "motionModelList"
    | "upscaleModelList"
  >;
  connected: ConnectionState;
  modelsLoaded: boolean;
  /** ComfyUI is on its way up (its status says starting). */
  comfyStarting: boolean;
  mlxMissing: MlxMissing;
  isMac: boolean;
}

/** The bundle kind the current lane needs, or null when it needs none. */
export function laneBundleKind(state: BundleCardQuestion["state"]): BundleKind | null {
  const lane = laneOf(state);
  switch (lane) {
    case "music":
      return "audio";
    case "removebg":
      return null;
    default:
      return lane;
  }
}

function laneList(kind: BundleKind, state: BundleCardQuestion["state"]): readonly ModelListEntry[] {
  switch (kind) {
    case "image":
      return state.imageModelList;
    case "video":
      return videoLaneModels(state.videoModelList as { name: string; type?: never }[], String(state.intent)) as ModelListEntry[];
    case "audio":
      return state.audioModelList;
    case "lipsync":
      return state.lipsyncModelList;
    case "motion":
      return state.motionModelList;
    case "upscale":
      return state.upscaleModelList;
  }
}

/** The bundle card the stage shows, or null. */
export function bundleCardKind(question: BundleCardQuestion): BundleKind | null {
  const { state, connected, modelsLoaded, comfyStarting, mlxMissing, isMac } = question;
  if (state.backend !== "local") return null;
  const kind = laneBundleKind(state);
  if (!kind) return null;
  if (isMac) {
    if (kind === "image") return mlxMissing.image ? kind : null;
    if (kind === "video") return mlxMissing.video || (modelsLoaded && state.videoModelList.length === 0) ? kind : null;
    if (kind === "motion") return state.motionModelList.length === 0 ? kind : null;
    return null;
  }
  if (connected === false) return comfyStarting ? null : kind;
  if (connected === true && modelsLoaded && laneList(kind, state).length === 0) return kind;
  return null;
}
