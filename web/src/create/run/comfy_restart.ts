// Bringing ComfyUI up before a render: it answers ("running"), it is already
// starting, it is not ours to start ("unmanaged"), or we start it, three
// times at most ("restarted" or "failed").
import type { ComfyStatus } from "./deps";

export type ComfyUpOutcome = "running" | "restarted" | "failed" | "unmanaged";

export interface ComfyUpSteps {
  probe(): Promise<boolean>;
  status(): Promise<ComfyStatus>;
  start(): Promise<unknown>;
  wait(ms: number): Promise<void>;
  onLabel?(label: string): void;
}

export const COMFY_UP_ROUNDS = 30;
export const COMFY_UP_ROUND_MS = 2_000;
export const START_ATTEMPT_WAITS_MS = [0, 3_000, 10_000] as const;

export const UNMANAGED_TEXT =
  "ComfyUI is not running, and this one is not managed by Velto AI. Start it yourself, or set it up under Settings, AI Backends.";
export const RESTART_FAILED_TEXT =
  "ComfyUI is not running and could not be restarted. See Settings, AI Backends for what it said on the way down.";

async function answersWithin(steps: ComfyUpSteps, started: number, label: boolean): Promise<boolean> {
  for (let round = 1; round <= COMFY_UP_ROUNDS; round++) {
    await steps.wait(COMFY_UP_ROUND_MS);
    if (label) steps.onLabel?.(`Restarting ComfyUI... ${started + round * 2}s`);
    if (await steps.probe()) return true;
  }
  return false;
}

export async function restartComfyForRender(steps: ComfyUpSteps): Promise<ComfyUpOutcome> {
  if (await steps.probe()) return "running";
  let status: ComfyStatus = {};
  try {
    status = (await steps.status()) ?? {};
  } catch {
    status = {};
  }
  if (status.starting === true) return (await answersWithin(steps, 0, true)) ? "running" : "failed";
  if (!(status.isLocal === true && status.found === true && status.complete === true)) return "unmanaged";
  for (const waitMs of START_ATTEMPT_WAITS_MS) {
    if (waitMs > 0) await steps.wait(waitMs);
    try {
      await steps.start();
    } catch {
      return "failed";
    }
    if (await answersWithin(steps, 0, false)) return "restarted";
  }
  return "failed";
}
