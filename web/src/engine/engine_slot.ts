// The built-in engine as the openai slot's server: whether it holds the slot,
// making it serve a model, following its port, and its transport errors.
import { hostnameOf } from "../bridge/hosts";
import { logger } from "../bridge/logger";
import { modelIdOfKey } from "../providers/model_keys";
import { useProviderStore } from "../providers/provider_store";
import { useSettingsStore } from "../stores/settings_store";
import { bundledEngineStatus, listBundledModels, startBundledEngine, swapBundledModel, type EngineStatus, type EngineTuning } from "./engine_commands";

export const ENGINE_SWITCHED_OFF_TEXT =
  "The Velto Engine is switched off in Settings, AI Backends. Turn it back on there, or pick a model from another provider.";

export function isEngineSlotActive(): boolean {
  const slot = useProviderStore.getState().providers.openai;
  return Boolean(slot && slot.enabled && slot.managed);
}

// ---- running starts and swaps ---------------------------------------------------

let pendingOperation: Promise<unknown> | null = null;

// Records a start or swap so others can wait for it; answers the same promise.
export function trackEngineOperation<T>(operation: Promise<T>): Promise<T> {
  pendingOperation = operation;
  const clear = () => {
    if (pendingOperation === operation) pendingOperation = null;
  };
  operation.then(clear, clear);
  return operation;
}

// Waits until the running start or swap settles, at most `timeoutMs`.
export async function waitForEngineOperation(timeoutMs = 180_000): Promise<void> {
  const operation = pendingOperation;
  if (!operation) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([
    operation.then(
      () => undefined,
      () => undefined,
    ),
    new Promise<void>((resolve) => {
      timer = setTimeout(resolve, timeoutMs);
    }),
  ]);
  clearTimeout(timer);
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

function tuningFor(ctxTrain: unknown): EngineTuning {
  const tuning = { ...useSettingsStore.getState().settings.builtinEngine };
  const trained = typeof ctxTrain === "number" && ctxTrain > 0 ? Math.floor(ctxTrain) : 0;
  if (trained > 0 && (!(tuning.ctx > 0) || tuning.ctx > trained)) tuning.ctx = trained;
  return tuning;
}

function extraModelDirs(): string[] {
  const folder = String(useSettingsStore.getState().settings.hfDownloadPathOverride ?? "").trim();
  return folder ? [folder] : [];
}

// Makes the running built-in engine serve the model of `modelKey`: waits for
// a running start or swap, then starts or swaps as needed. Does nothing when
// another backend holds the slot.
export async function ensureEngineModel(modelKey: string): Promise<void> {
  const slot = useProviderStore.getState().providers.openai;
  if (!slot?.managed) return;
  if (!slot.enabled) throw new Error(ENGINE_SWITCHED_OFF_TEXT);
  await waitForEngineOperation();
  const modelId = modelIdOfKey(modelKey);
  const listing = await listBundledModels(extraModelDirs());
  const file = (listing?.models ?? []).find((model) => model.name === modelId || baseName(model.path) === modelId);
  if (!file) {
    throw new Error(`The model file "${modelId}" is no longer in the Velto Engine's model folders. Download it again or pick another model.`);
  }
  const status: EngineStatus | null = await bundledEngineStatus().catch(() => null);
  if (status?.running && status.model_path === file.path) return;
  const tuning = tuningFor(file.ctx_train);
  const operation = status?.running ? swapBundledModel(file.path, tuning) : startBundledEngine(file.path, tuning);
  const answer = await trackEngineOperation(operation);
  if (answer && typeof answer.port === "number") followEnginePort(answer.port);
}

// ---- port and transport ---------------------------------------------------------

export function followEnginePort(port: number): void {
  if (!Number.isInteger(port) || port <= 0 || port > 65535) return;
  const store = useProviderStore.getState();
  const slot = store.providers.openai;
  if (!slot?.managed) return;
  let url: URL;
  try {
    url = new URL(slot.baseUrl);
  } catch {
    return;
  }
  const current = url.port ? Number(url.port) : url.protocol === "https:" ? 443 : 80;
  if (current === port) return;
  url.port = String(port);
  const baseUrl = url.toString().replace(/\/+$/, "");
  logger.info("[builtin-engine] the engine moved port, the slot follows", { from: current, to: port });
  store.setProviderConfig("openai", { baseUrl });
}

const TRANSPORT_FAILURE =
  /failed to fetch|fetch failed|networkerror|network error|load failed|error sending request|connection refused|econnrefused|connection reset|econnreset|could not connect|couldn't connect|proxy and direct fetch both failed|socket hang up|connection closed/i;

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error ?? "");
}

// The engine's sentence for a transport failure to its own address; any
// other error comes back unchanged.
export function explainEngineTransportError(error: unknown, baseUrl: string): unknown {
  const text = errorText(error);
  if (!TRANSPORT_FAILURE.test(text)) return error;
  let host = "";
  try {
    host = new URL(baseUrl).host;
  } catch {
    host = hostnameOf(baseUrl);
  }
  if (!host) return error;
  const mentionsOtherHost = /https?:\/\/([^/\s)]+)/i.exec(text);
  if (mentionsOtherHost && mentionsOtherHost[1].toLowerCase() !== host.toLowerCase()) return error;
  const sentence =
    `The Velto Engine is not answering on ${host}. It is either still loading a model, failed to start, or was shut down. ` +
    "Wait for the model to finish loading and send again, or open Settings, AI Backends, Velto Engine and start it there.";
  return typeof error === "string" ? sentence : new Error(sentence);
}
