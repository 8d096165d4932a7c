// The arguments the remote server is started with: which backend serves the
// phone's chats, and the system prompt with the user's remembered context.
import { getProviderConfig, parseModelKey, useProviderStore } from "../providers";
import { REMOTE_MEMORY_PREAMBLE } from "./texts";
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

// The given prompt, then (after a blank line when the prompt is not empty)
// the preamble and the memory block. Without a block the prompt stays.
export async function remoteSystemPrompt(
  prompt: string | null | undefined,
  contextBlock: (() => Promise<string>) | null,
): Promise<string> {
  const given = prompt ?? "";
  if (!contextBlock) return given;
  let block = "";
  try {
    block = await contextBlock();
  } catch {
    return given;
  }
  if (typeof block !== "string" || block.trim() === "") return given;
  return (given ? given + "\n\n" : "") + REMOTE_MEMORY_PREAMBLE + "\n" + block;
}

export async function buildServerArgs(
  modelKey: string | null | undefined,
  prompt: string | null | undefined,
  contextBlock: (() => Promise<string>) | null,
): Promise<RemoteServerArgs> {
  const args = serverBackendFor(modelKey);
  const systemPrompt = await remoteSystemPrompt(prompt, contextBlock);
  if (systemPrompt) args.systemPrompt = systemPrompt;
  return args;
}
