// The arguments the remote server is started with: which backend serves the
// phone's chats, and the system prompt with the user's remembered context.
import { withRememberedContext } from "../memory";
import { getProviderConfig, parseModelKey, useProviderStore } from "../providers";
import type { RemoteServerArgs } from "./types";

// Backend of a model key: nothing → Ollama without a model; a model of an
// added entry or of the openai slot → that OpenAI-compatible server; any
// other key → Ollama with the bare model id.
export function serverBackendFor(modelKey: string | null | undefined): RemoteServerArgs {
  if (!modelKey) return { backendKind: "ollama" };
  const parsed = parseModelKey(modelKey);
  if (parsed.providerId === "openai") {
    const config = parsed.entryId
      ? getProviderConfig(`openai:${parsed.entryId}`)
      : useProviderStore.getState().providers.openai;
    const args: RemoteServerArgs = { model: parsed.modelId, backendKind: "openai" };
    if (config?.baseUrl) args.backendBase = config.baseUrl;
    if (config?.apiKey) args.backendKey = config.apiKey;
    return args;
  }
  return { model: parsed.modelId, backendKind: "ollama" };
}

// The server arguments for a model key and a system prompt, which gets the
// user's shared remembered context appended.
export async function buildServerArgs(modelKey: string | null | undefined, prompt: string | null | undefined): Promise<RemoteServerArgs> {
  const args = serverBackendFor(modelKey);
  const systemPrompt = await withRememberedContext(prompt ?? "");
  if (systemPrompt) args.systemPrompt = systemPrompt;
  return args;
}
