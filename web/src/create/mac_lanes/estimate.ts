// The time estimate the screen shows before a long Mac video run.
import type { CreateState } from "../create_store";
import { videoFrames, videoSeconds } from "./rules";

export const ESTIMATE_FLOOR_SECONDS = 600;

export interface EstimateFacts {
  name: string;
  rate: number;
  width: number;
  height: number;
  steps: number;
}

/** The text for a clip of `seconds` at a size and steps, or null under ten minutes. */
export function estimateText(facts: EstimateFacts, seconds: number, size: { width: number; height: number }, steps: number): string | null {
  const total = facts.rate * ((size.width * size.height) / (facts.width * facts.height)) * (steps / facts.steps) * seconds;
  if (!(total >= ESTIMATE_FLOOR_SECONDS)) return null;
  return (
    "A clip of " + Math.round(seconds * 10) / 10 + " seconds with " + facts.name + " takes about " + Math.round(total / 60) +
    " minutes on an M5 Pro with 48 GB, and longer on a smaller Mac. The run shows its step and the time left, and a shorter clip is done sooner."
  );
}

/** The estimate for the store's video model and values, when its list entry carries a measured rate. */
export function macVideoEstimateText(state: CreateState, memoryGb = 0): string | null {
  const entry = state.videoModelList.find((candidate) => candidate.name === state.videoModel);
  const facts = entry?.mlxVideo as Record<string, number | undefined> | undefined;
  const rate = facts?.measuredRunSecondsPerClipSecond;
  if (!entry || !facts || !rate || !facts.width || !facts.height || !facts.steps) return null;
  const fps = facts.fps ?? state.fps;
  const frames = videoFrames(state.frames, facts.frameStep ?? 4, memoryGb);
  return estimateText({ name: entry.name, rate, width: facts.width, height: facts.height, steps: facts.steps }, videoSeconds(frames, fps, true), { width: state.width, height: state.height }, state.steps);
}
