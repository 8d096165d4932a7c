// Frame counts a video model takes, the Wan length warning, and the prompt
// a multi-shot video run sends.
import { isMacOS } from "../../bridge/shell";
import { classifyModel } from "../../comfy/models/types";
import { deriveIntent } from "./intent";

export interface FrameRule {
  min: number;
  max: number;
  step: number;
}

export function frameRule(videoType: string): FrameRule {
  if (videoType === "minimaxh3") return { min: 5, max: 362, step: 17 };
  if (videoType === "ltx25") return { min: 9, max: 257, step: 8 };
  return { min: 1, max: 121, step: 1 };
}

/** The nearest count the rule allows; a count that is not a number gives the minimum. */
export function snapFrames(count: unknown, rule: FrameRule): number {
  if (typeof count !== "number" || !Number.isFinite(count)) return rule.min;
  const k = Math.round((count - rule.min) / rule.step);
  const snapped = rule.min + k * rule.step;
  const lastOnGrid = rule.min + Math.floor((rule.max - rule.min) / rule.step) * rule.step;
  return Math.min(lastOnGrid, Math.max(rule.min, snapped));
}

export const WAN_LENGTH_WARNING =
  "Wan holds steady up to 81 frames. Longer clips tend to turn restless; for more, make 81 frames and continue with Extend Video.";

export function wanLengthWarning(videoType: string, frames: number): string | null {
  return videoType === "wan" && frames > 81 ? WAN_LENGTH_WARNING : null;
}

export const SHOT_CUT = "A hard cut transitions to the next shot, with the same characters.";

// A text that ends with one of these needs no full stop: . ! ? … " ” ' )
const ENDS_SENTENCE = /[.!?\u2026"\u201d')]$/;

function sentence(text: string): string {
  const one = text.trim().replace(/\s+/g, " ");
  return ENDS_SENTENCE.test(one) ? one : `${one}.`;
}

/** The prompt with each extra shot after a cut; blank shots are dropped. */
export function joinVideoShots(prompt: string, shots: readonly string[]): string {
  const extra = shots.map((shot) => shot.trim()).filter(Boolean);
  if (!extra.length || !prompt.trim()) return prompt;
  return [sentence(prompt), ...extra.flatMap((shot) => [SHOT_CUT, sentence(shot)])].join(" ");
}

interface ShotState {
  mode: string;
  removebg: boolean;
  utilityOp: string | null;
  cloudOp: string | null;
  videoSubMode: string;
  imageSubMode: string;
  prompt: string;
  videoShots: readonly string[];
  videoModel: string;
  videoModelList: readonly { name: string; mlxVideo?: { multishot?: boolean } }[];
}

/** Whether the video model runs multi-shot prompts. */
export function runsMultiShot(state: Pick<ShotState, "videoModel" | "videoModelList">, mac = isMacOS()): boolean {
  if (mac) return state.videoModelList.find((entry) => entry.name === state.videoModel)?.mlxVideo?.multishot === true;
  return classifyModel(state.videoModel) === "ltx25";
}

/** The prompt a video run sends: shots joined for a multi-shot model on the Video intent, else the prompt. */
export function shotPrompt(state: ShotState, mac = isMacOS()): string {
  if (state.mode !== "video" || deriveIntent(state as Parameters<typeof deriveIntent>[0]) !== "video" || !runsMultiShot(state, mac)) return state.prompt;
  return joinVideoShots(state.prompt, state.videoShots);
}
