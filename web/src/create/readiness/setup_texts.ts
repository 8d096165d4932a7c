// The words of the stage's setup cards: what each one-click setup installs,
// what shows while it runs, and what its Cancel button does.
import type { CatalogueBundle } from "../../comfy/models/video";
import { bundleFit, fitLabel, memoryFigures, talkingBundles } from "../catalogue";
import { RMBG_FILE } from "../run";
import { starterBundle } from "./bundle_setup";
import type { BundleKind, SetupCapability } from "./types";

export interface CardText {
  title: string;
  body: string;
}

export const INSTALL_BUTTON = "Download & install";
export const CANCEL_BUTTON = "Cancel";
export const CAPABILITY_RUNNING: CardText = {
  title: "Setting this up for you",
  body: "This installs a small node pack and restarts ComfyUI. Cancel any time.",
};
export const COMFY_BUNDLE_RUNNING_BODY =
  "Follow it in the Downloads tray up top. You can cancel any time, which stops the download and drops what it had so far.";
export const COMFY_CANCEL_TITLE = "Stops the setup. A download in flight is dropped, finished files stay.";

const BACKGROUND = "This runs in the background and survives leaving this tab.";
const KEEPS_RUNNING = "Stops showing progress here. The download itself keeps running.";
const FULLY_LOCAL = "This sets up everything for a fully local run: ComfyUI itself if it’s missing, plus";

export function capabilityCardText(capability: SetupCapability): CardText {
  switch (capability) {
    case "rmbg":
      return {
        title: "Background removal needs a one-time download",
        body: `The AI cutout runs fully locally (ComfyUI-RMBG). This installs the node now. The ${Math.round(RMBG_FILE.expectedBytes / 1e6)} MB cutout model downloads automatically on your first cutout.`,
      };
    case "inpaint-nodes":
      return {
        title: "Image editing needs ComfyUI up and running",
        body: "Local Edit repaints the masked area with ComfyUI’s built-in inpaint nodes. This starts ComfyUI (installing it first if needed) and verifies the nodes.",
      };
    case "dwpose":
      return {
        title: "Motion control needs the pose extractor",
        body: "DWPose reads the skeleton out of your driving video so the character can copy it. This installs the controlnet aux node pack; the pose models download automatically on your first run.",
      };
  }
}

/** "Wan 2.1 · 1.3B (Lightweight)" → "Wan 2.1 · 1.3B". */
export function withoutBracketedSuffix(name: string): string {
  return name.replace(/\s*\([^()]*\)\s*$/, "").trim();
}

const sizeGb = (gb: number | undefined) => String(Math.round((gb ?? 0) * 10) / 10);

/** The video card's sentence on the bundle the lane will get. */
export function videoBundleSentence(bundle: CatalogueBundle | null, intent: string): string {
  const needs = intent === "animate" || intent === "extend" ? "an image-to-video" : "a text-to-video";
  if (!bundle) return "";
  return ` The lane needs ${needs} model, so this installs ${withoutBracketedSuffix(bundle.name ?? bundle.id)} (~${sizeGb(bundle.totalSizeGB)} GB, ${bundle.vramRequired ?? "?"} VRAM).`;
}

/** How the talking-character bundle fits the user's card, as a sentence; "" when unknown. */
export function lipsyncFitSentence(cardGbValue: number | null): string {
  const bundle = talkingBundles()[0];
  if (!bundle) return "";
  const label = fitLabel(bundleFit(memoryFigures(bundle), cardGbValue), cardGbValue);
  return label ? ` ${label}.` : "";
}

export function comfyBundleCardText(kind: BundleKind, facts: { intent: string; cardGb: number | null }): CardText {
  switch (kind) {
    case "image":
      return {
        title: "Local image generation needs a one-time download",
        body: `${FULLY_LOCAL} the Juggernaut XL starter checkpoint (~6.5 GB). That same model also powers the local Edit tab.`,
      };
    case "video":
      return {
        title: "Local video generation needs a one-time download",
        body: `${FULLY_LOCAL} the starter model files.${videoBundleSentence(starterBundle("video", facts.intent), facts.intent)}`,
      };
    case "audio":
      return {
        title: "Local music needs a one-time download",
        body: "This sets up everything for fully local music: ComfyUI itself if it’s missing, plus the ACE Step 1.5 music model (~9.3 GB, runs from 6 GB VRAM). Local music is never filtered.",
      };
    case "lipsync":
      return {
        title: "Local talking characters need a one-time download",
        body: `This sets up the Wan 2.2 S2V model plus its audio encoder (~20 GB total).${lipsyncFitSentence(facts.cardGb)}`,
      };
    case "upscale":
      return {
        title: "Local Enhance Image needs a one-time download",
        body: "This sets up everything for fully local upscaling: ComfyUI itself if it’s missing, plus the Real-ESRGAN x4plus upscale model (~67 MB, runs from 2 GB VRAM).",
      };
    case "motion":
      return {
        title: "Local motion control needs a one-time download",
        body: "This sets up the Wan VACE motion model plus its support files (~10.5 GB, runs from 8 GB VRAM). The bigger Wan Animate variant is in the Model Manager.",
      };
  }
}

/** The Mac cards; `size` is the image setup's total ("about 5 GB"), `videoPlanText` the video setup plan's own sentence. */
export function macBundleCardText(kind: "image" | "video" | "motion", facts: { size?: string; videoPlanText?: string | null }): CardText {
  switch (kind) {
    case "image":
      return {
        title: "Local image generation needs a one-time setup",
        body: `This sets up Apple MLX on this Mac and downloads the smallest image model to start with, ${facts.size ?? "a few GB"} in all. More models, including unfiltered ones, are in Models, under Image.`,
      };
    case "video":
      return {
        title: "Local video generation needs a one-time setup",
        body:
          facts.videoPlanText ??
          "This sets up Apple MLX video on this Mac and downloads a video model to start with. Video renders take minutes per clip, not seconds. More models are in Models, under Video.",
      };
    case "motion":
      return {
        title: "Local motion control needs a one-time download",
        body: "This downloads Motion Control for LTX-2.3 (about 650 MB). Your LTX-2.3 model then follows the movement of a video, starting from your image.",
      };
  }
}

export function macRunningBody(kind: "image" | "video" | "motion"): string {
  if (kind === "image") return `${BACKGROUND} The Model Manager shows the same progress, under Image.`;
  if (kind === "video") return `${BACKGROUND} The Model Manager shows the same progress, under Video.`;
  return BACKGROUND;
}

export function macCancelTitle(kind: "image" | "video" | "motion"): string {
  if (kind === "image") return `${KEEPS_RUNNING} Follow it in Models, under Image.`;
  if (kind === "video") return `${KEEPS_RUNNING} Follow it in Models, under Video.`;
  return KEEPS_RUNNING;
}
