// Which modes the mode bar offers on each lane, and which of them can run.
import { CREATE_MODES, modeById, type CreateMode, type ModeId } from "./modes";

/** What a Mac has installed, as the mode rules read it. */
export interface MacModeFacts {
  /** A video model takes a start image. */
  startImageVideo: boolean;
  /** An image model edits pictures. */
  modelEdits: boolean;
  upscaler: boolean;
  musicEngine: boolean;
  motionModel: boolean;
  talkingTab: boolean;
}

export const NO_MAC_FACTS: MacModeFacts = {
  startImageVideo: false,
  modelEdits: false,
  upscaler: false,
  musicEngine: false,
  motionModel: false,
  talkingTab: false,
};

export interface LaneFacts {
  backend: "local" | "cloud";
  isMac: boolean;
  mac?: MacModeFacts;
}

export function promptNeeded(modeId: string, usingCharacter: boolean): boolean {
  if (modeId === "character" && usingCharacter) return true;
  return modeById(modeId)?.needsPrompt === true;
}

/** The prompt is optional but used: Motion Control on the local lane. */
export function usesLocalPrompt(modeId: string, backend: "local" | "cloud"): boolean {
  return backend === "local" && modeById(modeId)?.localPrompt === true;
}

export function runsOnMac(modeId: string, facts: MacModeFacts): boolean {
  switch (modeId as ModeId) {
    case "image":
    case "video":
    case "removebg":
    case "character":
      return true;
    case "animate":
    case "extend":
      return facts.startImageVideo;
    case "edit":
      return facts.modelEdits;
    case "upscale":
      return facts.upscaler;
    case "music":
      return facts.musicEngine;
    case "motion":
      return facts.motionModel;
    case "lipsync":
      return facts.talkingTab;
    default:
      return false;
  }
}

export function modeCannotRun(modeId: string, lane: LaneFacts): boolean {
  if (lane.backend === "cloud") return false;
  if (lane.isMac) return !runsOnMac(modeId, lane.mac ?? NO_MAC_FACTS);
  const mode = modeById(modeId);
  return !!mode && mode.cloudOnly && !mode.hasLocalLane;
}

/**
 * The modes of the bar. Every lane shows all twelve; the ones that cannot
 * run on this lane stay as cloud teasers, or go when teasers are off.
 */
export function modesOffered(lane: LaneFacts, teasers: boolean): CreateMode[] {
  return CREATE_MODES.filter((mode) => teasers || !modeCannotRun(mode.id, lane));
}

export function modeAvailable(modeId: string, lane: LaneFacts, teasers: boolean): boolean {
  return modesOffered(lane, teasers).some((mode) => mode.id === modeId) && !modeCannotRun(modeId, lane);
}
