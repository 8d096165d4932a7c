// Loading and unloading Ollama models with time limits, and the reload
// that applies a new context window.
import { localFetch } from "../../bridge/backend";
import { isAbortError } from "../../errors/provider_errors";
import { parseOllamaError } from "./ollama_errors";
import { CallTimeoutError, LimitReached, limitMinutes, REQUEST_GRACE_MS, withLimit } from "../call_timeout";
import { ollamaNumCtx, ollamaWindowOption } from "./context";
import { readRunningModels } from "./loaded";
import { ollamaApi } from "./paths";

export const OLLAMA_LOAD_LIMIT_MS = 300_000;
export const OLLAMA_UNLOAD_LIMIT_MS = 15_000;
export const OLLAMA_UNLOAD_SETTLE_MS = 3_000;
export const OLLAMA_UNLOAD_POLL_MS = 250;

export class OllamaTimeoutError extends CallTimeoutError {
  constructor(message: string) {
    super(message);
    this.name = "OllamaTimeoutError";
  }
}

export interface CallLimits {
  timeoutMs?: number;
  signal?: AbortSignal;
}

export interface SettleOptions {
  signal?: AbortSignal;
  /** How long to watch /api/ps for the model to leave (default 3,000 ms). */
  settleMs?: number;
}

const JSON_HEADERS = { "Content-Type": "application/json" };

async function postGenerate(body: Record<string, unknown>, timeoutMs: number, signal: AbortSignal): Promise<Response> {
  return localFetch(ollamaApi("/generate"), {
    method: "POST",
    headers: JSON_HEADERS,
    body: JSON.stringify(body),
    signal,
    timeoutMs,
  });
}

/** Loads the model with its context window; resolves once Ollama holds it. */
export async function loadModel(model: string, limits: CallLimits = {}): Promise<void> {
  const limit = limits.timeoutMs ?? OLLAMA_LOAD_LIMIT_MS;
  try {
    await withLimit(limit, limits.signal, async (signal) => {
      const numCtx = await ollamaNumCtx(model);
      const body = { model, prompt: "", stream: false, keep_alive: "10m", options: { num_ctx: numCtx } };
      const response = await postGenerate(body, limit + REQUEST_GRACE_MS, signal);
      if (!response.ok) {
        const error = await parseOllamaError(response, `HTTP ${response.status}`, model);
        console.error(`[ollama] failed to load model "${model}"`, error.message);
        throw error;
      }
      try {
        await response.text();
      } catch (error) {
        if (signal.aborted) throw error;
        console.warn(`[ollama] load of "${model}" returned but its body did not read back`);
      }
    });
  } catch (error) {
    if (error instanceof LimitReached) {
      console.warn(`[ollama] load of "${model}" ran into its limit of ${limit} ms`);
      throw new OllamaTimeoutError(`Loading ${model} took longer than ${limitMinutes(limit)} minutes and was stopped.`);
    }
    throw error;
  }
}

/** Asks Ollama to drop the model (keep_alive 0). */
export async function unloadModel(model: string, limits: CallLimits = {}): Promise<void> {
  const limit = limits.timeoutMs ?? OLLAMA_UNLOAD_LIMIT_MS;
  try {
    await withLimit(limit, limits.signal, async (signal) => {
      const response = await postGenerate({ model, prompt: "", keep_alive: 0 }, limit + REQUEST_GRACE_MS, signal);
      if (!response.ok) {
        const error = await parseOllamaError(response, `HTTP ${response.status}`, model);
        console.error(`[ollama] failed to unload model "${model}"`, error.message);
        throw error;
      }
      await response.text().catch(() => "");
    });
  } catch (error) {
    if (error instanceof LimitReached) throw new OllamaTimeoutError(`Ollama did not answer the unload of ${model}.`);
    throw error;
  }
}

function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(signal.reason ?? new DOMException("Aborted", "AbortError"));
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(new DOMException("Aborted", "AbortError"));
    };
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

/** Polls /api/ps until none of `names` is loaded or the settle time ran out; answers those still loaded. */
async function watchLeave(names: string[], options: SettleOptions): Promise<Set<string>> {
  const settle = options.settleMs ?? OLLAMA_UNLOAD_SETTLE_MS;
  const end = Date.now() + settle;
  let still = new Set(names);
  for (;;) {
    try {
      const running = new Set(await readRunningModels(options.signal));
      still = new Set(names.filter((name) => running.has(name)));
    } catch (error) {
      if (options.signal?.aborted) throw error;
    }
    if (still.size === 0 || Date.now() >= end) return still;
    await pause(OLLAMA_UNLOAD_POLL_MS, options.signal);
  }
}

/** Unloads and watches: "unloaded" once the model left /api/ps, else "busy". */
export async function unloadModelAndLook(model: string, options: SettleOptions & CallLimits = {}): Promise<"unloaded" | "busy"> {
  await unloadModel(model, options);
  const still = await watchLeave([model], options);
  return still.size === 0 ? "unloaded" : "busy";
}

export interface UnloadAllResult {
  unloaded: string[];
  stillBusy: string[];
  failed: string[];
}

/** Unloads every loaded model and reports which left, which stayed and which failed. */
export async function unloadAllModels(options: SettleOptions = {}): Promise<UnloadAllResult> {
  const names = await readRunningModels(options.signal);
  const failedUnloads = new Set<string>();
  await Promise.all(
    names.map(async (name) => {
      try {
        await unloadModel(name, { signal: options.signal });
      } catch (error) {
        failedUnloads.add(name);
        if (!isAbortError(error) && !options.signal?.aborted) console.warn(`[ollama] unloadAll: failed for "${name}"`, error);
      }
    }),
  );
  const still = names.length ? await watchLeave(names, options) : new Set<string>();
  return {
    unloaded: names.filter((name) => !still.has(name)),
    stillBusy: names.filter((name) => still.has(name) && !failedUnloads.has(name)),
    failed: names.filter((name) => still.has(name) && failedUnloads.has(name)),
  };
}

/** Loads the model again with the window of the class; failures only log. */
export async function reloadOllamaWithWindow(model: string, windowClass?: string): Promise<void> {
  const limit = OLLAMA_LOAD_LIMIT_MS;
  try {
    await withLimit(limit, undefined, async (signal) => {
      const options = await ollamaWindowOption(model, windowClass);
      const body = { model, prompt: "", stream: false, keep_alive: "30m", options };
      const response = await postGenerate(body, limit + REQUEST_GRACE_MS, signal);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      await response.text();
    });
  } catch (error) {
    const timedOut = error instanceof LimitReached;
    console.warn(`[ollama] reloading "${model}" with the new context window did not finish`, { timedOut });
  }
}
