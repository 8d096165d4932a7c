// The ComfyUI status line of the Create screen, from `comfyui_status`.
import { isLocalComfyHost } from "../../settings/sections/comfy/comfy_rules";

export const STATUS_LINE_POLL_MS = 30_000;

export const COMFY_STARTING_TEXT = "ComfyUI is starting up.";
export const COMFY_STOPPED_TEXT = "ComfyUI stopped. It will restart with your next render.";
export const COMFY_REMOTE_TEXT = "ComfyUI is not answering. It runs on another machine, so it has to be started there.";
export const COMFY_MISSING_TEXT = "ComfyUI is not running, and Velto AI found no working install to start. See Settings, AI Backends.";

/** The line for a status answer; "" while ComfyUI runs. */
export function comfyStatusText(answer: unknown): string {
  const status = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  if (status.running === true) return "";
  if (status.starting === true) return COMFY_STARTING_TEXT;
  const host = typeof status.host === "string" ? status.host : "";
  const remote = status.isLocal === false || (host !== "" && !isLocalComfyHost(host));
  if (remote) return COMFY_REMOTE_TEXT;
  if (status.found === true && status.complete !== false) return COMFY_STOPPED_TEXT;
  return COMFY_MISSING_TEXT;
}
