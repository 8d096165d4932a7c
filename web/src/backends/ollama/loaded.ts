// The models Ollama holds in memory right now (GET /api/ps).
import { localFetch } from "../../bridge/backend";
import { ollamaApi } from "./paths";

export const PS_LIMIT_MS = 8_000;

export interface LoadedOllamaModel {
  name: string;
  size: number;
  sizeVram: number;
  contextLength: number;
}

const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

/** Reads /api/ps; fails when Ollama does not answer. */
export async function readLoadedModels(signal?: AbortSignal): Promise<LoadedOllamaModel[]> {
  const response = await localFetch(ollamaApi("/ps"), { signal, timeoutMs: PS_LIMIT_MS });
  if (!response.ok) throw new Error(`Ollama did not list its running models (HTTP ${response.status}).`);
  const body = (await response.json()) as { models?: unknown };
  const out: LoadedOllamaModel[] = [];
  for (const item of Array.isArray(body?.models) ? body.models : []) {
    if (!item || typeof item !== "object") continue;
    const record = item as Record<string, unknown>;
    const name = typeof record.name === "string" && record.name ? record.name : typeof record.model === "string" ? record.model : "";
    if (!name) continue;
    out.push({ name, size: num(record.size), sizeVram: num(record.size_vram), contextLength: num(record.context_length) });
  }
  return out;
}

export async function readRunningModels(signal?: AbortSignal): Promise<string[]> {
  return (await readLoadedModels(signal)).map((model) => model.name);
}

/** Names of the running models; [] when Ollama does not answer. */
export async function listRunningModels(): Promise<string[]> {
  try {
    return await readRunningModels();
  } catch {
    return [];
  }
}

/** The other models loaded before this one would load; [] when it is loaded itself. */
export async function modelsAheadOfLoad(model: string): Promise<string[]> {
  const names = await listRunningModels();
  return names.includes(model) ? [] : names;
}
