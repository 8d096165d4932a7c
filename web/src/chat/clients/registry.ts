// Which client serves a model key, and the cache of clients (one per provider
// configuration, dropped whenever a configuration or key changes).
import {
  getProviderConfig,
  onProviderConfigChanged,
  parseModelKey,
  useProviderStore,
  type AnyProviderConfig,
} from "../../providers";
import { AnthropicClient } from "./anthropic";
import { CloudClient } from "./cloud";
import { OllamaClient } from "./ollama";
import { OpenAICompatibleClient } from "./openai";
import type { ChatClient } from "./types";

/** The provider record fields a client is built from. */
export interface ProviderRecordView {
  /** "ollama", "openai", "anthropic" or "re-durer" (entries: "openai"). */
  id: string;
  entryId?: string;
  name: string;
  enabled: boolean;
  baseUrl: string;
  apiKey?: string;
  isLocal: boolean;
  managed?: boolean;
}

export interface ParsedModelKey {
  /** Provider id ("openai:<entry>" for entries), or "ollama" for plain ids. */
  providerId: string;
  entryId?: string;
  modelId: string;
  /** False for plain Ollama ids. */
  qualified: boolean;
}

/** Where the clients learn about provider records; the provider store registers itself here. */
export interface ProviderDirectory {
  parseModelKey(key: string): ParsedModelKey;
  record(providerId: string, entryId?: string): ProviderRecordView | null;
  enabledRecords(): ProviderRecordView[];
}

const PROVIDER_IDS = new Set(["ollama", "openai", "anthropic", "re-durer"]);

function view(config: AnyProviderConfig): ProviderRecordView {
  const entryId = "entryId" in config ? config.entryId : undefined;
  return {
    id: config.id,
    entryId,
    name: config.name,
    enabled: config.enabled,
    baseUrl: config.baseUrl,
    apiKey: config.apiKey,
    isLocal: config.isLocal,
    managed: !entryId && "managed" in config ? Boolean(config.managed) : false,
  };
}

/** The model-key grammar of the provider store, plus whether the key named its provider. */
export function parseClientModelKey(key: string): ParsedModelKey {
  return { ...parseModelKey(key), qualified: key.split("::").length === 2 };
}

/** The provider store as the clients see it. */
const STORE_DIRECTORY: ProviderDirectory = {
  parseModelKey: parseClientModelKey,
  record(providerId, entryId) {
    try {
      return view(getProviderConfig(entryId ? `openai:${entryId}` : providerId));
    } catch {
      return null;
    }
  },
  enabledRecords() {
    const state = useProviderStore.getState();
    return [...Object.values(state.providers), ...state.openaiEntries].filter((config) => config.enabled).map(view);
  },
};

let directory: ProviderDirectory = STORE_DIRECTORY;

/** Replaces where records come from (tests); null goes back to the provider store. */
export function setProviderDirectory(next: ProviderDirectory | null): void {
  directory = next ?? STORE_DIRECTORY;
  clearProviderClientCache();
}

// ---- client cache ------------------------------------------------------------------

const cache = new Map<string, ChatClient>();

/** Provider id, entry id (or nothing), base URL and the key's first 8 characters, joined with ":". */
export function clientCacheKey(record: Pick<ProviderRecordView, "id" | "entryId" | "baseUrl" | "apiKey">): string {
  return [record.id, record.entryId ?? "", record.baseUrl, (record.apiKey ?? "").slice(0, 8)].join(":");
}

export function clearProviderClientCache(): void {
  cache.clear();
}

// Every configuration or key change drops the clients built from the old one.
onProviderConfigChanged(clearProviderClientCache);

function modelKeyFor(record: ProviderRecordView): (model: string) => string {
  return record.entryId ? (model) => `openai:${record.entryId}::${model}` : (model) => `${record.id}::${model}`;
}

function build(record: ProviderRecordView): ChatClient {
  switch (record.id) {
    case "ollama":
      return new OllamaClient();
    case "anthropic":
      return new AnthropicClient({ baseUrl: record.baseUrl, apiKey: record.apiKey, isLocal: record.isLocal });
    case "re-durer":
      return new CloudClient();
    default:
      return new OpenAICompatibleClient({
        provider: "openai",
        providerId: record.entryId ? `openai:${record.entryId}` : "openai",
        entryId: record.entryId,
        name: record.name,
        baseUrl: record.baseUrl,
        apiKey: record.apiKey,
        isLocal: record.isLocal,
        managed: !record.entryId && Boolean(record.managed),
        modelKey: modelKeyFor(record),
      });
  }
}

export function clientFor(record: ProviderRecordView): ChatClient {
  const key = clientCacheKey(record);
  let client = cache.get(key);
  if (!client) {
    client = build(record);
    cache.set(key, client);
  }
  return client;
}

const PLAIN_OLLAMA: ProviderRecordView = { id: "ollama", name: "Ollama", enabled: true, baseUrl: "", isLocal: true };

/** The client that serves a model key, and the model id to send. */
export function getProviderForModel(key: string): { provider: ChatClient; modelId: string } {
  const parsed = directory.parseModelKey(key);
  if (!parsed.qualified) return { provider: clientFor(directory.record("ollama") ?? PLAIN_OLLAMA), modelId: parsed.modelId };
  if (parsed.entryId) {
    const record = directory.record("openai", parsed.entryId);
    if (!record) throw new Error(`Provider not configured: openai:${parsed.entryId}`);
    return { provider: clientFor({ ...record, id: "openai", entryId: parsed.entryId }), modelId: parsed.modelId };
  }
  if (!PROVIDER_IDS.has(parsed.providerId)) {
    if (parsed.providerId.startsWith("openai:")) throw new Error(`Provider not configured: ${parsed.providerId}`);
    throw new Error(`Unknown provider: ${parsed.providerId}`);
  }
  const record = directory.record(parsed.providerId);
  if (!record) throw new Error(`Provider not configured: ${parsed.providerId}`);
  return { provider: clientFor(record), modelId: parsed.modelId };
}

/** The clients of every enabled provider and entry. */
export function getEnabledProviderClients(): Array<{ record: ProviderRecordView; client: ChatClient }> {
  return directory.enabledRecords()
    .filter((record) => record.enabled)
    .map((record) => ({ record, client: clientFor(record) }));
}
