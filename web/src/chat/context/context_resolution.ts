// The context window the header menu shows for a model, resolved the way its
// server decides it, with where the number came from. Results are kept per
// model for the page; a changed choice or "kh-context-reloaded" drops them.
import { getModelContextInfoCached } from "../../backends/ollama/context";
import { lmStudioModelContext } from "../../backends/lmstudio/commands";
import { windowForClass } from "../../bridge/local_transport";
import { bundledCtxTrain } from "../../engine/bundled_models";
import { bundledEngineStatus } from "../../engine/engine_commands";
import { getContextWindow as serverContextWindow, isTrustworthyWindow, loadedContextLength, probeWindow, userWindowFor } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import type { Settings } from "../../stores/settings_defaults";
import { sendBudget } from "./send_window";
import { contextBackendOf, type ContextBackend, type ContextBackendKind } from "./context_backend";
import { FALLBACK_CONTEXT_WINDOW } from "./context_services";
import { listedContextLength, providerContextLength } from "./model_context_length";

export type ContextSource = "user" | "probe" | "guess";

export interface ContextResolution {
  contextWindow: number;
  // The largest window the model takes, when known.
  modelMax: number | null;
  // The part of the window sent with each step.
  sendWindow: number;
  // The window is the one the server really runs (or will be asked to run).
  isTrue: boolean;
  // The menu's choice changes the window.
  adjustable: boolean;
  source: ContextSource;
  backend: ContextBackendKind;
}

export interface ResolveOptions {
  // Agent turns load Ollama models with the larger agent window.
  agent?: boolean;
}

export const CONTEXT_RELOADED_EVENT = "kh-context-reloaded";
export const BUILTIN_ENGINE_DEFAULT_CTX = 8192;
export const LMSTUDIO_AUTO_CAP = 16384;

function positive(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : undefined;
}

type Resolved = Omit<ContextResolution, "backend" | "sendWindow"> & { sendWindow?: number };

async function resolveOllama(backend: ContextBackend, settings: Settings, agent: boolean): Promise<Resolved> {
  const info = await getModelContextInfoCached(backend.modelId);
  const modelMax = info.known ? positive(info.max) ?? null : null;
  const override = positive(settings.contextWindowOverride);
  // Requests carry num_ctx, so Ollama runs exactly the window asked for.
  if (override) return { contextWindow: override, modelMax, isTrue: true, adjustable: true, source: "user" };
  const window = windowForClass(agent ? "agent" : "chat", modelMax ?? 0);
  return { contextWindow: window, modelMax, isTrue: modelMax !== null, adjustable: true, source: modelMax !== null ? "probe" : "guess" };
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

async function resolveEngine(modelKey: string, backend: ContextBackend, settings: Settings): Promise<Resolved> {
  const modelMax = positive(bundledCtxTrain(modelKey)) ?? positive(backend.row?.contextLength) ?? null;
  const status = await bundledEngineStatus().catch(() => null);
  const runningPath = status?.running ? status.model_path : null;
  const servesThis = Boolean(runningPath) && (runningPath === backend.row?.path || baseName(runningPath!) === backend.modelId);
  const running = servesThis ? positive(status?.ctx) : undefined;
  if (running) return { contextWindow: running, modelMax, isTrue: true, adjustable: true, source: "probe" };
  const tuning = settings.builtinEngine;
  const chosen = positive(tuning?.ctx);
  // The engine starts a model with the setting, never above its trained window.
  const window = Math.min(chosen ?? BUILTIN_ENGINE_DEFAULT_CTX, modelMax ?? Infinity);
  return { contextWindow: window, modelMax, isTrue: false, adjustable: true, source: chosen && tuning.ctxChosen === true ? "user" : "guess" };
}

async function resolveLmStudio(backend: ContextBackend): Promise<Resolved> {
  const target = backend.target!;
  const facts = await lmStudioModelContext(backend.row?.lmsKey ?? backend.modelId);
  const probed = facts.state === null ? await probeWindow(target, backend.modelId).catch(() => ({ trained: undefined })) : { trained: undefined };
  const modelMax = positive(facts.max) ?? positive(probed.trained) ?? null;
  const loaded =
    facts.state === "loaded" ? positive(facts.loaded) : facts.state === null ? positive(await loadedContextLength(target, backend.modelId).catch(() => undefined)) : undefined;
  if (loaded) return { contextWindow: loaded, modelMax, isTrue: true, adjustable: true, source: "probe" };
  const saved = userWindowFor(target.baseUrl, backend.modelId);
  if (saved) return { contextWindow: saved, modelMax, isTrue: false, adjustable: true, source: "user" };
  if (modelMax) return { contextWindow: Math.min(modelMax, LMSTUDIO_AUTO_CAP), modelMax, isTrue: false, adjustable: true, source: "guess" };
  return { contextWindow: FALLBACK_CONTEXT_WINDOW, modelMax, isTrue: false, adjustable: true, source: "guess" };
}

// A server the user runs themselves reports its window; the menu cannot change it.
async function resolveLocalServer(backend: ContextBackend): Promise<Resolved> {
  const target = backend.target!;
  const [info, probed] = await Promise.all([serverContextWindow(target, backend.modelId), probeWindow(target, backend.modelId).catch(() => ({ trained: undefined }))]);
  const source: ContextSource = info.source === "probe" ? "probe" : info.source === "user" ? "user" : "guess";
  const modelMax = positive(info.modelMax) ?? positive(probed.trained) ?? (source === "probe" ? info.tokens : null);
  return { contextWindow: info.tokens, modelMax, isTrue: info.source === "probe", adjustable: false, source };
}

async function cloudWindow(modelKey: string, backend: ContextBackend): Promise<{ window: number; source: ContextSource; isTrue: boolean }> {
  if (backend.target) {
    const info = await serverContextWindow(backend.target, backend.modelId);
    const source: ContextSource = info.source === "probe" ? "probe" : info.source === "user" ? "user" : "guess";
    return { window: info.tokens, source, isTrue: isTrustworthyWindow(info) };
  }
  // The maker's cloud lists its windows in the catalogue; the provider answers for the rest.
  const lookups =
    backend.providerId === "re-durer"
      ? [async () => listedContextLength(modelKey), () => providerContextLength(modelKey)]
      : [() => providerContextLength(modelKey), async () => listedContextLength(modelKey)];
  for (const lookup of lookups) {
    const window = await lookup().catch(() => undefined);
    if (window) return { window, source: "probe", isTrue: true };
  }
  return { window: FALLBACK_CONTEXT_WINDOW, source: "guess", isTrue: false };
}

async function resolveCloud(modelKey: string, backend: ContextBackend, settings: Settings): Promise<Resolved> {
  const { window, source, isTrue } = await cloudWindow(modelKey, backend);
  const chosen = positive((settings.cloudSendWindowByModel ?? {})[backend.modelId]);
  const send = sendBudget({
    window,
    smallModelMode: settings.smallModelMode,
    provider: backend.providerId,
    isLocalBackend: false,
    capOn: settings.contextDecay,
    modelId: backend.modelId,
    cloudSendWindowByModel: settings.cloudSendWindowByModel,
    codexSendWindowTokens: settings.codexSendWindowTokens,
  });
  return { contextWindow: window, modelMax: window, sendWindow: send, isTrue, adjustable: true, source: chosen ? "user" : source };
}

async function resolveNow(modelKey: string, agent: boolean): Promise<ContextResolution> {
  const backend = contextBackendOf(modelKey);
  const settings = useSettingsStore.getState().settings;
  let resolved: Resolved;
  switch (backend.kind) {
    case "ollama":
      resolved = await resolveOllama(backend, settings, agent);
      break;
    case "engine":
      resolved = await resolveEngine(modelKey, backend, settings);
      break;
    case "lmstudio":
      resolved = await resolveLmStudio(backend);
      break;
    case "local":
      resolved = await resolveLocalServer(backend);
      break;
    default:
      resolved = await resolveCloud(modelKey, backend, settings);
  }
  return { ...resolved, sendWindow: resolved.sendWindow ?? resolved.contextWindow, backend: backend.kind };
}

function fallback(kind: ContextBackendKind): ContextResolution {
  const window = FALLBACK_CONTEXT_WINDOW;
  return { contextWindow: window, modelMax: null, sendWindow: window, isTrue: false, adjustable: kind !== "local", source: "guess", backend: kind };
}

// ---- the page's cache ----------------------------------------------------------------

const cache = new Map<string, Promise<ContextResolution>>();
let listening = false;

const cacheKey = (modelKey: string, agent: boolean) => `${agent ? "agent" : "chat"}|${modelKey}`;

function listenForReloads(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  window.addEventListener(CONTEXT_RELOADED_EVENT, (event) => {
    const model = (event as CustomEvent<{ model?: unknown }>).detail?.model;
    forgetContextResolution(typeof model === "string" ? model : undefined);
  });
}

export function resolveContext(modelKey: string, options: ResolveOptions = {}): Promise<ContextResolution> {
  listenForReloads();
  const agent = options.agent === true;
  const key = cacheKey(modelKey, agent);
  const known = cache.get(key);
  if (known) return known;
  const work = resolveNow(modelKey, agent).catch(() => {
    // Nothing answered: show the fallback, and ask again next time.
    if (cache.get(key) === work) cache.delete(key);
    let kind: ContextBackendKind = "cloud";
    try {
      kind = contextBackendOf(modelKey).kind;
    } catch {
      // keep the cloud kind
    }
    return fallback(kind);
  });
  cache.set(key, work);
  return work;
}

// Drops the kept result of one model, or of every model.
export function forgetContextResolution(modelKey?: string): void {
  if (modelKey === undefined) {
    cache.clear();
    return;
  }
  cache.delete(cacheKey(modelKey, false));
  cache.delete(cacheKey(modelKey, true));
}
