// Model keys: how a chat model names the provider that serves it.
//   "llama3:8b"                  plain id, an Ollama model
//   "anthropic::claude-x"        a model of a fixed provider
//   "openai:lab-box::qwen3:8b"   a model of the added entry "lab-box"
// A key is provider-qualified only with exactly one "::".
export const ENTRY_ID_PATTERN = /^[a-z0-9][a-z0-9-]{0,47}$/;
export const ENTRY_PREFIX = "openai:";

export function isValidEntryId(id: unknown): id is string {
  return typeof id === "string" && ENTRY_ID_PATTERN.test(id);
}

export interface ParsedModelKey {
  // "ollama" for plain ids; for entries "openai" with `entryId` set; else the
  // part before "::" (which may name no provider at all).
  providerId: string;
  entryId?: string;
  modelId: string;
}

export function parseModelKey(key: string): ParsedModelKey {
  const parts = key.split("::");
  if (parts.length !== 2) return { providerId: "ollama", modelId: key };
  const [head, modelId] = parts;
  if (head.startsWith(ENTRY_PREFIX)) {
    const entryId = head.slice(ENTRY_PREFIX.length);
    if (isValidEntryId(entryId)) return { providerId: "openai", entryId, modelId };
  }
  return { providerId: head, modelId };
}

export function providerOfKey(key: string): string {
  return parseModelKey(key).providerId;
}
export function entryIdOfKey(key: string): string | undefined {
  return parseModelKey(key).entryId;
}
export function modelIdOfKey(key: string): string {
  return parseModelKey(key).modelId;
}

// The provider id as texts and notices name it: entries as "openai:<entry id>".
export function qualifiedProviderId(providerId: string, entryId?: string): string {
  return entryId ? ENTRY_PREFIX + entryId : providerId;
}
export function providerIdOfKey(key: string): string {
  const parsed = parseModelKey(key);
  return qualifiedProviderId(parsed.providerId, parsed.entryId);
}

export function composeModelKey(providerId: string, modelId: string, entryId?: string): string {
  if (entryId) return `${ENTRY_PREFIX}${entryId}::${modelId}`;
  if (providerId === "ollama") return modelId;
  return `${providerId}::${modelId}`;
}

export function providerNotConfiguredText(qualifiedId: string): string {
  return `Provider not configured: ${qualifiedId}`;
}

// Whether a display name is the built-in engine's (old or current name).
export function isEngineName(name: unknown): boolean {
  if (typeof name !== "string") return false;
  const lower = name.trim().toLowerCase();
  return lower === "velto engine" || lower === "built-in engine";
}
