// The records of the provider store: the four fixed providers, the added
// OpenAI-compatible entries and the presets offered when a backend is set up.
export type FixedProviderId = "ollama" | "openai" | "anthropic" | "re-durer";
export const FIXED_PROVIDER_IDS: readonly FixedProviderId[] = ["ollama", "openai", "anthropic", "re-durer"];

// The configuration the openai slot held before the current one.
export interface DisplacedServer {
  name: string;
  baseUrl: string;
  isLocal: boolean;
  managed: boolean;
  apiKey: string;
  disabledByUser?: boolean;
}

export interface ProviderConfig {
  id: FixedProviderId;
  name: string;
  enabled: boolean;
  baseUrl: string;
  apiKey: string;
  isLocal: boolean;
  managed?: boolean;
  disabledByUser?: boolean;
  displaced?: DisplacedServer;
}

export interface OpenAIEntry {
  id: "openai";
  entryId: string;
  name: string;
  baseUrl: string;
  apiKey: string;
  isLocal: boolean;
  enabled: boolean;
  disabledByUser?: boolean;
}

export type ProvidersRecord = Record<FixedProviderId, ProviderConfig>;

// What both kinds of records share; enough for a client to talk to the server.
export type AnyProviderConfig = ProviderConfig | OpenAIEntry;

export interface ProviderPreset {
  id: string;
  name: string;
  providerId: "openai" | "ollama" | "anthropic";
  baseUrl: string;
  isLocal: boolean;
  managed?: boolean;
  placeholder?: string;
}

export const ENGINE_NAME = "Velto Engine";
export const DEFAULT_ENTRY_NAME = "OpenAI compatible";
