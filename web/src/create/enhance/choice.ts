// Which rewriter a run takes when prompt improvement is on: the Qwen enhancer
// (inside ComfyUI, or on a Mac) for local Qwen-Image 2.1 pictures and edits
// when its file is installed, else the chat model for the kinds it can
// rewrite. Also the options and hint the settings offer.
import { classifyModel } from "../../comfy/models";
import { isMlxImageHost, isMlxImageModel } from "../../mac/mlx_image";
import {
  ENHANCER_DESCRIPTION,
  editionOf,
  enhancerChoiceLabel,
  enhancerChoices,
  enhancerFileFor,
  enhancerModeFor,
  type EnhancerMode,
} from "../catalogue/enhancer";
import type { CreateState, ImproveWith } from "../create_store";
import { chatRewriteAvailability, type ChatRewriteTarget, type RewriteKind } from "./chat_rewrite";

type ChoiceState = Pick<
  CreateState,
  "backend" | "intent" | "imageModel" | "imageModelType" | "imageModelList" | "textEncoderList" | "mlxEnhancerList" | "improveWith"
>;

export interface QwenEnhancerPick {
  file: string;
  mode: EnhancerMode;
  /** "Qwen enhancer" or "Qwen enhancer, No Filter": the results' rewrittenBy. */
  label: string;
}

function imageModelType(state: Pick<CreateState, "imageModel" | "imageModelType" | "imageModelList">): string {
  const entry = state.imageModelList.find((row) => row.name === state.imageModel);
  return entry?.type ?? (state.imageModelType && state.imageModelType !== "unknown" ? state.imageModelType : classifyModel(state.imageModel));
}

/** The enhancer files a run can use: ComfyUI's text encoders, or on a Mac the installed enhancer models of an MLX run. */
function enhancerFiles(state: ChoiceState, mac: boolean): readonly string[] {
  if (!mac) return state.textEncoderList;
  return isMlxImageModel(state.imageModel) ? state.mlxEnhancerList : [];
}

function enhancerMode(state: ChoiceState): EnhancerMode | null {
  if (state.backend !== "local") return null;
  return enhancerModeFor(String(state.intent), imageModelType(state));
}

/** The Qwen enhancer of this run, or null when the chat rewrite (or nothing) applies. */
export function qwenEnhancerFor(state: ChoiceState, mac: boolean): QwenEnhancerPick | null {
  const mode = enhancerMode(state);
  if (!mode) return null;
  const file = enhancerFileFor(state.improveWith, enhancerFiles(state, mac), mode);
  return file ? { file, mode, label: enhancerChoiceLabel(editionOf(file)) } : null;
}

type KindState = Pick<CreateState, "intent" | "cloudOp">;

/** The chat rewrite's kind for a local run of this intent; none for the operation lanes. */
export function rewriteKindFor(state: KindState, mac: boolean): RewriteKind | null {
  switch (String(state.intent)) {
    case "image":
    case "edit":
      return "image";
    case "video":
    case "animate":
      return "video";
    case "music":
      // On ComfyUI music is an operation lane; only the Mac engine takes a rewritten description.
      return mac ? "music" : null;
    default:
      return null;
  }
}

type TargetState = KindState &
  Pick<CreateState, "imageModel" | "imageModelType" | "imageModelList" | "videoModel" | "localOpModel" | "audioModelList">;

/** What the chat rewrite is told about the model the prompt is for. */
export function chatTargetFor(state: TargetState, kind: RewriteKind): ChatRewriteTarget {
  if (kind === "video") return { kind, modelLabel: state.videoModel || undefined };
  if (kind === "music") return { kind, modelLabel: state.localOpModel || state.audioModelList[0]?.name || undefined };
  const type = imageModelType(state);
  return { kind, modelLabel: state.imageModel || undefined, tags: type === "sd15" || type === "sdxl" };
}

export interface ImproveOption {
  value: ImproveWith;
  label: string;
}

/** The rewriters offered for this run: the installed enhancer editions, plus the chat model for a new picture. */
export function improveOptions(state: ChoiceState, mac: boolean = isMlxImageHost()): ImproveOption[] {
  const mode = enhancerMode(state);
  if (!mode) return [];
  const choices = enhancerChoices(enhancerFiles(state, mac), mode);
  if (choices.length === 1 && choices[0] === "chat") return [];
  return choices.map((value) => ({ value, label: value === "chat" ? "Chat model" : enhancerChoiceLabel(value) }));
}

/** The hint under the prompt-improvement control. */
export function improveHint(state: ChoiceState, mac: boolean = isMlxImageHost()): string {
  if (qwenEnhancerFor(state, mac)) return ENHANCER_DESCRIPTION;
  return chatRewriteAvailability().hint;
}
