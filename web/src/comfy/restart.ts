// Restarting ComfyUI: stop it, wait while it still answers (2 s between
// looks, 5 looks at most), then start it. A ComfyUI that keeps answering was
// not started by Velto AI, so the caller's message explains what to do.
import { backendCall } from "../bridge/backend";

export interface ComfyRestartSteps {
  stop(): Promise<unknown>;
  running(): Promise<boolean>;
  start(): Promise<unknown>;
  wait(ms: number): Promise<void>;
}

export const RESTART_LOOKS = 5;
export const RESTART_LOOK_MS = 2000;

const backendSteps: ComfyRestartSteps = {
  stop: () => backendCall("stop_comfyui"),
  running: async () => (await backendCall("comfyui_status"))?.running === true,
  start: () => backendCall("start_comfyui"),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** Fails with `message` when ComfyUI is still running after the stop. */
export async function restartComfyUI(message: string, steps: ComfyRestartSteps = backendSteps): Promise<void> {
  await steps.stop().catch(() => {});
  for (let looks = 0; await steps.running(); looks += 1) {
    if (looks === RESTART_LOOKS) throw new Error(message);
    await steps.wait(RESTART_LOOK_MS);
  }
  await steps.start();
}
