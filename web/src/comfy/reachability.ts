// Whether ComfyUI answers at its address. ComfyUI not running is a normal
// state: its changes are logged once each at info, and a read that failed
// because nothing listened says so instead of an HTTP status it never got.
import { isNotAnswering, localFetch, onBridgeReset, type LocalFetchOptions } from "../bridge/backend";
import { logger } from "../bridge/logger";
import { comfyuiUrl, getComfyHost, getComfyPort } from "./address";

export class ComfyNotRunningError extends Error {
  constructor() {
    super(`ComfyUI is not running on ${getComfyHost()}:${getComfyPort()}.`);
    this.name = "ComfyNotRunningError";
  }
}

export function isComfyNotRunning(error: unknown): boolean {
  return error instanceof ComfyNotRunningError;
}

let answering: boolean | null = null;

onBridgeReset(() => {
  answering = null;
});

function note(now: boolean): void {
  if (answering === now) return;
  answering = now;
  logger.info(now ? "comfyui.answering" : "comfyui.not_running", { address: `${getComfyHost()}:${getComfyPort()}` });
}

/** A request to ComfyUI; a response made up for a refused connection throws `ComfyNotRunningError`. */
export async function comfyFetch(path: string, options: LocalFetchOptions = {}): Promise<Response> {
  const response = await localFetch(comfyuiUrl(path), options);
  const down = isNotAnswering(response);
  note(!down);
  if (down) throw new ComfyNotRunningError();
  return response;
}
