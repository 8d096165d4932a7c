// The context window of an Ollama model (from /api/show, the optional
// max-context endpoints or the running-model list) and the num_ctx the
// interface asks Ollama to load it with.
import { localFetch } from "../../bridge/backend";
import { windowForClass } from "../../bridge/local_transport";
import { useSettingsStore } from "../../stores/settings_store";
import { readLoadedModels } from "./loaded";
import { ollamaApi } from "./paths";
import { contextFromShow } from "./show";

export const UNKNOWN_MODEL_CONTEXT = 4096;
const EXTRA_LIMIT_MS = 5_000;

export interface ContextAnswer {
  max: number;
  known: boolean;
  /** True when some server answered at all. */
  answered: boolean;
}

const contextCache = new Map<string, { max: number; known: boolean }>();
const lastWindow = new Map<string, number>();

const positive = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;

function numberOrValue(body: unknown): number | undefined {
  if (typeof body === "number") return positive(body);
  if (body && typeof body === "object") return positive((body as { value?: unknown }).value);
  return undefined;
}

async function readExtra(path: string): Promise<{ answered: boolean; max?: number }> {
  try {
    const response = await localFetch(ollamaApi(path), { timeoutMs: EXTRA_LIMIT_MS });
    if (!response.ok) return { answered: false };
    const text = await response.text();
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return { answered: true };
    }
    return { answered: true, max: numberOrValue(parsed) };
  } catch {
    return { answered: false };
  }
}

/** Asks the servers for the model's context window; 4096 (unknown) when none knows. */
export async function getModelContextInfo(model: string): Promise<ContextAnswer> {
  let answered = false;
  try {
    const response = await localFetch(ollamaApi("/show"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ name: model }),
    });
    if (response.ok) {
      answered = true;
      const max = contextFromShow(await response.json().catch(() => null));
      if (max) return remember(model, { max, known: true, answered });
    }
  } catch {
    // next source
  }
  for (const path of ["/extra/true_max_context_length", "/v1/config/max_context_length"]) {
    const extra = await readExtra(path);
    answered ||= extra.answered;
    if (extra.max) return remember(model, { max: extra.max, known: true, answered });
  }
  try {
    const loaded = await readLoadedModels();
    answered = true;
    const entry = loaded.find((item) => item.name === model);
    if (entry && entry.contextLength > 0) return remember(model, { max: entry.contextLength, known: true, answered });
  } catch {
    // nothing answered
  }
  return remember(model, { max: UNKNOWN_MODEL_CONTEXT, known: false, answered });
}

function remember(model: string, answer: ContextAnswer): ContextAnswer {
  if (answer.answered) contextCache.set(model, { max: answer.max, known: answer.known });
  return answer;
}

export async function getModelContextInfoCached(model: string): Promise<ContextAnswer> {
  const cached = contextCache.get(model);
  if (cached) return { ...cached, answered: true };
  return getModelContextInfo(model);
}

export async function getModelContext(model: string): Promise<number> {
  return (await getModelContextInfo(model)).max;
}

export async function getModelContextCached(model: string): Promise<number> {
  return (await getModelContextInfoCached(model)).max;
}

/**
 * The num_ctx for a model: the user's override when positive, else the window
 * of the class over the model's maximum; without a class, the value last used
 * for the model (else the chat class). Remembered per model.
 */
export async function ollamaNumCtx(model: string, windowClass?: string): Promise<number> {
  const override = Number(useSettingsStore.getState().settings.contextWindowOverride) || 0;
  let value: number;
  if (override > 0) {
    value = override;
  } else if (!windowClass && lastWindow.has(model)) {
    value = lastWindow.get(model)!;
  } else {
    const info = await getModelContextInfoCached(model);
    value = windowForClass(windowClass ?? "chat", info.known ? info.max : 0, 0);
  }
  lastWindow.set(model, value);
  return value;
}

/** Ollama's options for the window: {} for "backend-default", else {num_ctx}. */
export async function ollamaWindowOption(model: string, windowClass?: string): Promise<Record<string, number>> {
  if (windowClass === "backend-default") return {};
  return { num_ctx: await ollamaNumCtx(model, windowClass) };
}

/** For tests. */
export function resetOllamaContextCaches(): void {
  contextCache.clear();
  lastWindow.clear();
}

