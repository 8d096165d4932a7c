// Ollama pulls from the model list: the backend's pull job inside the desktop
// shell, Ollama's NDJSON stream elsewhere; progress, pause, dismiss, and the
// pulled model picked once it is there.
import { pullModel as pullOverApi, pullModelDesktop, type DesktopPull } from "../backends/ollama/pull";
import { backendCall } from "../bridge/backend";
import { isDesktopShell } from "../bridge/shell";
import { logger } from "../bridge/logger";
import { isNotPullableError, markNotPullable } from "./hf_address";
import { refreshModelInventory } from "./inventory";
import { useModelStore } from "./model_store";
import { pickModel } from "./pick";
import type { PullProgressState } from "./types";

export const PULL_ROW_LINGER_MS = 5_000;
export const PULL_STOPPED_TEXT = "the download stopped";

const desktopPulls = new Map<string, DesktopPull>();

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error ?? "");
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException ? error.name === "AbortError" : (error as { name?: string })?.name === "AbortError";
}

// Reads Ollama's NDJSON progress; an object with `error` ends the pull.
async function readPullStream(response: Response, onProgress: (progress: PullProgressState) => void): Promise<void> {
  const reader = response.body?.getReader();
  if (!reader) return;
  const decoder = new TextDecoder();
  let buffered = "";
  const handle = (line: string) => {
    const text = line.trim();
    if (!text) return;
    let object: Record<string, unknown>;
    try {
      object = JSON.parse(text) as Record<string, unknown>;
    } catch {
      return;
    }
    if (typeof object.error === "string") throw new Error(object.error || PULL_STOPPED_TEXT);
    onProgress({ ...object, status: typeof object.status === "string" ? object.status : "" });
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffered += decoder.decode(value, { stream: true });
    const lines = buffered.split("\n");
    buffered = lines.pop() ?? "";
    for (const line of lines) handle(line);
  }
  handle(buffered + decoder.decode());
}

async function finishPull(name: string): Promise<void> {
  const store = useModelStore.getState();
  store.completePull(name);
  await refreshModelInventory();
  const row = useModelStore.getState().models.find((model) => model.name === name || model.name === `${name}:latest`);
  if (row && row.type === "text") await pickModel(row.name);
  setTimeout(() => {
    const pull = useModelStore.getState().activePulls[name];
    if (pull?.complete) useModelStore.getState().dismissPull(name);
  }, PULL_ROW_LINGER_MS);
}

function failPull(name: string, status: string, message: string): void {
  if (isNotPullableError(message)) markNotPullable(name);
  const pull = useModelStore.getState().activePulls[name];
  if (!pull) return;
  useModelStore.getState().updatePullProgress(name, { ...pull.progress, status });
}

export async function pullModel(name: string): Promise<void> {
  const current = useModelStore.getState().activePulls[name];
  if (current && !current.paused && !current.complete) return;
  const controller = new AbortController();
  useModelStore.getState().startPull(name, controller);
  const update = (progress: PullProgressState) => {
    if (controller.signal.aborted) return;
    useModelStore.getState().updatePullProgress(name, progress);
  };

  if (isDesktopShell()) {
    const pull = pullModelDesktop(name, (data) => update({ ...data, status: typeof data.status === "string" ? data.status : "" }));
    desktopPulls.set(name, pull);
    controller.signal.addEventListener("abort", () => void pull.cancel().catch(() => {}), { once: true });
    try {
      await pull.promise;
      if (!controller.signal.aborted) await finishPull(name);
    } catch (error) {
      const message = errorText(error) || PULL_STOPPED_TEXT;
      logger.warn("[useModels] pull failed", { model: name, error: message });
      if (!controller.signal.aborted) failPull(name, `Failed: ${message}`, message);
    } finally {
      if (desktopPulls.get(name) === pull) desktopPulls.delete(name);
    }
    return;
  }

  try {
    const response = await pullOverApi(name, controller.signal);
    await readPullStream(response, update);
    if (!controller.signal.aborted) await finishPull(name);
  } catch (error) {
    if (isAbort(error) || controller.signal.aborted) return;
    const message = errorText(error) || PULL_STOPPED_TEXT;
    logger.warn("[useModels] pull failed", { model: name, error: message });
    failPull(name, `Error: ${message}`, message);
  }
}

export function pausePull(name: string): void {
  useModelStore.getState().pausePull(name);
}

export async function dismissPull(name: string): Promise<void> {
  useModelStore.getState().dismissPull(name);
  desktopPulls.delete(name);
  await backendCall("cancel_model_pull", { name }).catch(() => {});
}
