// The start-up step of the application windows: hand the graphics-card
// choice to the backend, then, once the window has painted its first frame,
// the Hugging Face token to the image engines. Every failure is ignored.
import { firstFramePainted } from "../../boot/first_frame";
import { backendCall, secretGet } from "../../bridge/backend";

export const HF_TOKEN_ACCOUNT = "huggingface-token";

export async function applyHfToken(token: string): Promise<void> {
  await backendCall("set_hf_token", { args: { token } });
}

export interface GpuChoice {
  gpuVendor?: unknown;
  gpuIndices?: unknown;
}

export async function runStartupStep(settings: GpuChoice): Promise<void> {
  const vendor = typeof settings.gpuVendor === "string" && settings.gpuVendor ? settings.gpuVendor : "auto";
  const indices = Array.isArray(settings.gpuIndices) ? settings.gpuIndices : [];
  try {
    await backendCall("set_gpu_selection", { selection: { vendor, indices } });
  } catch {
    // the backend keeps its own choice
  }
  await firstFramePainted();
  try {
    const token = await secretGet(HF_TOKEN_ACCOUNT);
    if (typeof token === "string" && token) await applyHfToken(token);
  } catch {
    // no token for the image engines
  }
}
