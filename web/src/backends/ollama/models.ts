// Installed Ollama models: list, inspect, delete, capabilities and the
// health check of every installed model.
import { localFetch } from "../../bridge/backend";
import { errorMessage } from "../../errors/provider_errors";
import { parseOllamaError, parseShowNotFound } from "./ollama_errors";
import { ollamaApi } from "./paths";

export const CAPABILITIES_LIMIT_MS = 8_000;

export interface OllamaModelRow {
  name: string;
  model?: string;
  size?: number;
  modified_at?: string;
  digest?: string;
  details?: Record<string, unknown>;
  type: "text";
  supportsTools: boolean;
}

const capabilityCache = new Map<string, string[]>();

const JSON_HEADERS = { "Content-Type": "application/json" };

/** Ollama's capability names for a model ([] and cached when the question fails). */
export async function getModelCapabilities(model: string): Promise<string[]> {
  const cached = capabilityCache.get(model);
  if (cached) return cached;
  let capabilities: string[] = [];
  try {
    const response = await localFetch(ollamaApi("/show"), {
      method: "POST",
      headers: JSON_HEADERS,
      body: JSON.stringify({ model }),
      timeoutMs: CAPABILITIES_LIMIT_MS,
    });
    if (response.ok) {
      const body = (await response.json()) as { capabilities?: unknown };
      if (Array.isArray(body?.capabilities)) capabilities = body.capabilities.filter((c): c is string => typeof c === "string");
    }
  } catch {
    // cached as none
  }
  capabilityCache.set(model, capabilities);
  return capabilities;
}

export async function modelSupportsVision(model: string): Promise<boolean> {
  return (await getModelCapabilities(model)).includes("vision");
}

/** GET /api/tags: the installed models, each name once. */
export async function listModels(): Promise<OllamaModelRow[]> {
  let body: { models?: unknown };
  try {
    const response = await localFetch(ollamaApi("/tags"));
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    body = (await response.json()) as { models?: unknown };
  } catch {
    throw new Error("Failed to fetch models");
  }
  const seen = new Set<string>();
  const rows: OllamaModelRow[] = [];
  for (const item of Array.isArray(body?.models) ? body.models : []) {
    if (!item || typeof item !== "object") continue;
    const record = item as Record<string, unknown>;
    const name = typeof record.name === "string" ? record.name : "";
    if (!name || seen.has(name)) continue;
    seen.add(name);
    rows.push({ ...(record as object), name, type: "text", supportsTools: false } as OllamaModelRow);
  }
  await Promise.all(rows.map(async (row) => (row.supportsTools = (await getModelCapabilities(row.name)).includes("tools"))));
  return rows;
}

export async function showModel(name: string): Promise<Record<string, unknown>> {
  const response = await localFetch(ollamaApi("/show"), { method: "POST", headers: JSON_HEADERS, body: JSON.stringify({ name }) });
  if (!response.ok) throw new Error("Failed to show model");
  return (await response.json()) as Record<string, unknown>;
}

export async function deleteModel(name: string): Promise<void> {
  const response = await localFetch(ollamaApi("/delete"), { method: "DELETE", headers: JSON_HEADERS, body: JSON.stringify({ name }) });
  if (!response.ok) throw new Error("Failed to delete model");
  capabilityCache.delete(name);
}

/** True when GET /api/tags answers within the time-out. */
export async function checkConnection(timeoutMs = 3_000): Promise<boolean> {
  try {
    return (await localFetch(ollamaApi("/tags"), { timeoutMs })).ok;
  } catch {
    return false;
  }
}

export interface ModelCheck {
  name: string;
  ok: boolean;
  /** The model's files need a fresh pull. */
  stale: boolean;
  error?: string;
}

export async function checkModelCapability(model: string): Promise<ModelCheck> {
  try {
    const response = await localFetch(ollamaApi("/show"), { method: "POST", headers: JSON_HEADERS, body: JSON.stringify({ name: model }) });
    if (response.ok) return { name: model, ok: true, stale: false };
    const error = await parseOllamaError(response, `HTTP ${response.status}`, model);
    const stale = error.kind === "stale-manifest" || parseShowNotFound(error.raw) !== null;
    return { name: model, ok: false, stale, error: error.message };
  } catch (error) {
    return { name: model, ok: false, stale: false, error: errorMessage(error) };
  }
}

const NOT_CHAT = ["embed", "bge-", "nomic"];

/** Checks every installed model except embedding models. */
export async function scanInstalledModels(): Promise<ModelCheck[]> {
  const rows = await listModels();
  const chatRows = rows.filter((row) => !NOT_CHAT.some((part) => row.name.toLowerCase().includes(part)));
  return Promise.all(chatRows.map((row) => checkModelCapability(row.name)));
}

/** For tests. */
export function resetCapabilityCache(): void {
  capabilityCache.clear();
}
