// Which kind of server answers for a model's context window: Ollama, the
// built-in engine, LM Studio (or another local OpenAI-style server on port
// 1234), some other local server, or a cloud service.
import { isEngineRow } from "../../models/grouping";
import { isLmStudioRow } from "../../models/model_store";
import type { ModelRecord } from "../../models/types";
import { getProviderConfig, isLanBackend, parseModelKey, qualifiedProviderId, useProviderStore, type ServerTarget } from "../../providers";
import { useModelStore } from "../../models/model_store";

export type ContextBackendKind = "ollama" | "engine" | "lmstudio" | "local" | "cloud";

export interface ContextBackend {
  kind: ContextBackendKind;
  providerId: string;
  modelId: string;
  // The OpenAI-style server behind the model, when there is one.
  target?: ServerTarget;
  row?: ModelRecord;
}

const LMSTUDIO_PORT = "1234";

function portOf(baseUrl: string): string {
  try {
    const url = new URL(baseUrl);
    return url.port || (url.protocol === "https:" ? "443" : "80");
  } catch {
    return "";
  }
}

function authHeaders(apiKey: string | undefined): Record<string, string> | undefined {
  return apiKey ? { Authorization: `Bearer ${apiKey}` } : undefined;
}

function inventoryRow(modelKey: string): ModelRecord | undefined {
  try {
    return useModelStore.getState().models.find((model) => model.name === modelKey);
  } catch {
    return undefined;
  }
}

function engineHoldsSlot(): boolean {
  const slot = useProviderStore.getState().providers.openai;
  return Boolean(slot?.enabled && slot.managed);
}

export function contextBackendOf(modelKey: string): ContextBackend {
  const { providerId, entryId, modelId } = parseModelKey(modelKey);
  const row = inventoryRow(modelKey);
  const base = { providerId, modelId, row };
  if (providerId === "ollama") return { ...base, kind: "ollama" };
  if (providerId !== "openai") return { ...base, kind: "cloud" };

  if (!entryId && (engineHoldsSlot() || (row !== undefined && isEngineRow(row)))) {
    const slot = useProviderStore.getState().providers.openai;
    return { ...base, kind: "engine", target: { baseUrl: slot.baseUrl, isLocal: true } };
  }
  let config;
  try {
    config = getProviderConfig(qualifiedProviderId(providerId, entryId));
  } catch {
    return { ...base, kind: "cloud" };
  }
  const target: ServerTarget = { baseUrl: config.baseUrl, isLocal: config.isLocal, headers: authHeaders(config.apiKey) };
  const local = isLanBackend(target);
  if (isLmStudioRow(row) || (local && portOf(config.baseUrl) === LMSTUDIO_PORT)) return { ...base, kind: "lmstudio", target };
  return { ...base, kind: local ? "local" : "cloud", target };
}

// The key under which the window of an OpenAI-style server's model is saved
// in `contextWindowByModel`: the server's base URL without trailing slashes,
// "|" and the model id. Ollama models are saved under their own key.
export function serverWindowKey(backend: ContextBackend, modelKey: string): string {
  if (!backend.target) return modelKey;
  return `${backend.target.baseUrl.trim().replace(/\/+$/, "")}|${backend.modelId}`;
}
