// Restarting ComfyUI so that it picks up the GPU mode, which it reads only
// when it starts. A ComfyUI that keeps answering after the stop was not
// started by Velto AI, so it cannot be restarted from here.
import { backendCall } from "../bridge/backend";

export const COMFY_OUTSIDE_TEXT =
  "Your ComfyUI is running outside Velto AI, so Velto AI cannot restart it, and the ComfyUI GPU setting only applies to a ComfyUI that Velto AI starts.";
export const COMFY_RESTARTED_TEXT = "ComfyUI is starting again with the new mode.";

const LOOKS = 5;
const LOOK_GAP_MS = 2000;

export interface RestartSteps {
  setMode(mode: string): Promise<unknown>;
  stop(): Promise<unknown>;
  answers(): Promise<boolean>;
  start(): Promise<unknown>;
  wait(ms: number): Promise<void>;
}

export const backendRestartSteps: RestartSteps = {
  setMode: (mode) => backendCall("set_comfy_gpu_mode", { mode }),
  stop: () => backendCall("stop_comfyui"),
  answers: async () => (await backendCall("comfyui_status")).running === true,
  start: () => backendCall("start_comfyui"),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** Resolves with the success text; rejects with the reason it could not. */
export async function restartComfyWithMode(mode: string, steps: RestartSteps = backendRestartSteps): Promise<string> {
  await steps.setMode(mode);
  await steps.stop().catch(() => {});
  let looks = 0;
  while (await steps.answers()) {
    if (looks === LOOKS) throw new Error(COMFY_OUTSIDE_TEXT);
    looks += 1;
    await steps.wait(LOOK_GAP_MS);
  }
  await steps.start();
  return COMFY_RESTARTED_TEXT;
}
