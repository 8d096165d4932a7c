// Context windows of models on OpenAI-compatible servers: what the server
// reports (probed on LAN servers only), what the user set, a table of known
// cloud models and a rule over model names as the last resort.
import { hostnameOf, isPrivateOrLanHost } from "../bridge/hosts";
import { bundledEngineStatus } from "../engine/engine_commands";
import { isEngineSlotActive } from "../engine/engine_slot";
import { useSettingsStore } from "../stores/settings_store";
import { getServerFacts, onProbeCachesReset, probeJson, serverRoot, TimedCache, trimBase } from "./server_facts";

export interface ServerTarget {
  baseUrl: string;
  isLocal?: boolean;
  headers?: Record<string, string>;
}

export type WindowSource = "probe" | "user" | "trained" | "guess";

export interface ContextWindowInfo {
  tokens: number;
  source: WindowSource;
  guessKind?: "table" | "name";
  modelMax?: number;
  clampedFrom?: number;
}

export const CONTEXT_SOURCE_LABELS: Record<WindowSource, string> = {
  probe: "from server",
  user: "set by you",
  trained: "from the model's training limit (the server may run smaller)",
  guess: "estimated",
};

export function contextSourceLabel(source: WindowSource): string {
  return CONTEXT_SOURCE_LABELS[source];
}

export function isTrustworthyWindow(info: ContextWindowInfo): boolean {
  return info.source === "probe" || info.source === "user" || info.guessKind === "table";
}

export function isLanBackend(target: ServerTarget): boolean {
  return target.isLocal === true || isPrivateOrLanHost(hostnameOf(target.baseUrl));
}

// A positive number, floored; anything else counts as absent.
export function positive(value: unknown): number | undefined {
  const number = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof number === "number" && Number.isFinite(number) && number > 0 ? Math.floor(number) : undefined;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return Boolean(value) && typeof value === "object" && !Array.isArray(value);
}

// ---- known windows ------------------------------------------------------------

export const KNOWN_CONTEXT_WINDOWS: Readonly<Record<string, number>> = Object.freeze({
  "gpt-4o": 128000,
  "gpt-4o-mini": 128000,
  "gpt-4-turbo": 128000,
  "gpt-4": 8192,
  "gpt-3.5-turbo": 16385,
  "gpt-5": 200000,
  "gpt-5-mini": 200000,
  "gpt-5-nano": 200000,
  o1: 200000,
  "o1-preview": 128000,
  "o1-mini": 128000,
  o3: 200000,
  "o3-mini": 200000,
  "deepseek-chat": 64000,
  "deepseek-reasoner": 64000,
  "deepseek-v3": 64000,
  "deepseek-r1": 64000,
  "mistral-large-latest": 128000,
  "mistral-small-latest": 32000,
  "mistral-medium-latest": 32000,
  "codestral-latest": 32000,
  "llama-3.3-70b-versatile": 131072,
  "llama-3.1-70b-versatile": 131072,
  "llama-3.1-8b-instant": 131072,
  "mixtral-8x7b-32768": 32768,
  "meta-llama/llama-3.3-70b-instruct": 131072,
  "meta-llama/llama-3.1-405b-instruct": 131072,
  "qwen/qwen-2.5-72b-instruct": 32768,
});

const NAME_RULES: [RegExp, number][] = [
  [/llama-?3\.[123]/, 131072],
  [/llama-?3/, 8192],
  [/qwen/, 32768],
  [/gemma-?[23]/, 8192],
  [/phi-?3/, 128000],
  [/phi-?4/, 16384],
  [/mistral-(large|small)/, 32768],
  [/mistral-(nemo|medium)/, 128000],
  [/mistral|mixtral/, 32768],
  [/deepseek-(r1|v3)/, 64000],
  [/deepseek/, 32000],
  [/command-r/, 128000],
  [/yi-|codestral|coder/, 32768],
  [/hermes/, 8192],
  [/granite-3/, 128000],
];

export function windowByName(modelId: string): number {
  const name = modelId.toLowerCase();
  for (const [pattern, tokens] of NAME_RULES) if (pattern.test(name)) return tokens;
  return 8192;
}

// ---- windows the model list declared -------------------------------------------

interface ListedWindow {
  declared?: number;
  trained?: number;
}
const listedWindows = new Map<string, ListedWindow>();
const modelKey = (baseUrl: string, modelId: string) => `${trimBase(baseUrl)}|${modelId}`;

// The clients record here what a model list said about each model.
export function rememberListedWindow(baseUrl: string, modelId: string, window: { declared?: unknown; trained?: unknown }): void {
  listedWindows.set(modelKey(baseUrl, modelId), { declared: positive(window.declared), trained: positive(window.trained) });
}

// Fields of a model record as servers name them (vLLM, llama.cpp, others).
export function windowFieldsOf(record: unknown): { window?: number; trained?: number } {
  if (!isRecord(record)) return {};
  const meta = isRecord(record.meta) ? record.meta : {};
  return {
    window:
      positive(record.max_model_len) ??
      positive(record.context_window) ??
      positive(record.context_length) ??
      positive(meta.n_ctx) ??
      positive(record.n_ctx),
    trained: positive(meta.n_ctx_train) ?? positive(record.n_ctx_train),
  };
}

// ---- probing ---------------------------------------------------------------------

export interface ProbedWindow {
  window?: number;
  trained?: number;
}

const probedWindows = new TimedCache<Promise<ProbedWindow>>();
const loadedLengths = new TimedCache<Promise<number | undefined>>();
onProbeCachesReset(() => {
  probedWindows.clear();
  loadedLengths.clear();
  listedWindows.clear();
});

function modelPath(modelId: string): string {
  return modelId.split("/").map(encodeURIComponent).join("/");
}

function propsWindow(props: unknown): number | undefined {
  if (!isRecord(props)) return undefined;
  const settings = isRecord(props.default_generation_settings) ? props.default_generation_settings : {};
  const params = isRecord(settings.params) ? settings.params : {};
  return positive(settings.n_ctx) ?? positive(params.n_ctx) ?? positive(props.n_ctx);
}

function listEntryFor(models: unknown, modelId: string): unknown {
  if (!isRecord(models) || !Array.isArray(models.data)) return undefined;
  const data = models.data.filter(isRecord);
  return (
    data.find((entry) => entry.id === modelId) ?? data.find((entry) => entry.root === modelId) ?? (data.length === 1 ? data[0] : undefined)
  );
}

function koboldWindow(answer: unknown): number | undefined {
  return positive(answer) ?? (isRecord(answer) ? positive(answer.value) : undefined);
}

async function probeWindowNow(target: ServerTarget, modelId: string): Promise<ProbedWindow> {
  const root = serverRoot(target.baseUrl);
  let trained: number | undefined;
  const seeTrained = (value: number | undefined) => {
    if (value !== undefined && (trained === undefined || value > trained)) trained = value;
  };
  const lms = await probeJson(`${root}/api/v0/models/${modelPath(modelId)}`, target.headers);
  if (isRecord(lms)) {
    seeTrained(positive(lms.max_context_length) ?? positive(lms.context_length));
    const window = positive(lms.loaded_context_length);
    if (window) return { window, trained };
  }
  const single = windowFieldsOf(await probeJson(`${root}/v1/models/${modelPath(modelId)}`, target.headers));
  seeTrained(single.trained);
  if (single.window) return { window: single.window, trained };
  const facts = await getServerFacts(target.baseUrl, target.headers);
  const fromProps = propsWindow(facts.props);
  if (fromProps) return { window: fromProps, trained };
  const listed = windowFieldsOf(listEntryFor(facts.models, modelId));
  seeTrained(listed.trained);
  if (listed.window) return { window: listed.window, trained };
  const kobold = koboldWindow(facts.kobold);
  if (kobold) return { window: kobold, trained };
  return { trained };
}

// The window a LAN server reports for a model (first answer wins) and the
// largest trained maximum seen on the way. Cloud servers are never probed.
export function probeWindow(target: ServerTarget, modelId: string): Promise<ProbedWindow> {
  if (!isLanBackend(target)) return Promise.resolve({});
  const key = modelKey(target.baseUrl, modelId);
  const cached = probedWindows.get(key);
  if (cached) return cached;
  const probe = probeWindowNow(target, modelId);
  probedWindows.set(key, probe);
  return probe;
}

export function userWindowFor(baseUrl: string, modelId: string): number | undefined {
  const byModel = useSettingsStore.getState().settings.contextWindowByModel ?? {};
  return positive((byModel as Record<string, unknown>)[modelKey(baseUrl, modelId)]);
}

// The window a request to the model should plan with, and where it came from.
export async function getContextWindow(target: ServerTarget, modelId: string): Promise<ContextWindowInfo> {
  const listed = listedWindows.get(modelKey(target.baseUrl, modelId)) ?? {};
  let serverWindow = listed.declared;
  let trained = listed.trained;
  if (serverWindow === undefined) {
    const probed = await probeWindow(target, modelId);
    serverWindow = probed.window;
    if (probed.trained !== undefined && (trained === undefined || probed.trained > trained)) trained = probed.trained;
  }
  const user = userWindowFor(target.baseUrl, modelId);
  if (user !== undefined) {
    if (serverWindow !== undefined && serverWindow < user) {
      return { tokens: serverWindow, source: "user", modelMax: serverWindow, clampedFrom: user };
    }
    const info: ContextWindowInfo = { tokens: user, source: "user" };
    const modelMax = serverWindow ?? trained;
    if (modelMax !== undefined) info.modelMax = modelMax;
    return info;
  }
  if (serverWindow !== undefined) return { tokens: serverWindow, source: "probe" };
  const known = KNOWN_CONTEXT_WINDOWS[modelId.toLowerCase()];
  if (known) return { tokens: known, source: "guess", guessKind: "table" };
  if (trained !== undefined) return { tokens: trained, source: "trained" };
  return { tokens: windowByName(modelId), source: "guess", guessKind: "name" };
}

// The context the server actually runs the model with (LAN only): the
// built-in engine's own, else LM Studio's loaded length, else the props window.
export function loadedContextLength(target: ServerTarget, modelId: string): Promise<number | undefined> {
  if (!isLanBackend(target)) return Promise.resolve(undefined);
  const key = modelKey(target.baseUrl, modelId);
  const cached = loadedLengths.get(key);
  if (cached) return cached;
  const lookup = (async () => {
    if (isEngineSlotActive()) {
      const status = await bundledEngineStatus().catch(() => null);
      return positive(status?.ctx);
    }
    const root = serverRoot(target.baseUrl);
    const lms = await probeJson(`${root}/api/v0/models/${modelPath(modelId)}`, target.headers);
    const loaded = isRecord(lms) ? positive(lms.loaded_context_length) : undefined;
    if (loaded) return loaded;
    return propsWindow((await getServerFacts(target.baseUrl, target.headers)).props);
  })();
  loadedLengths.set(key, lookup);
  return lookup;
}
