// The chat clients: one per provider kind, the model-key lookup with its
// client cache, the stream readers, the retry rule and the error texts.
export * from "./types";
export * from "../../errors/provider_errors";
export * from "./stream_readers";
export { sendWithRetry, MAX_SEND_ATTEMPTS, MAX_RETRY_WAIT_MS } from "./retry";
export * from "../../backends/ollama/ollama_errors";
export { shapeMessages, type ShapeOptions } from "./shaping";
export { applyImageBudget, IMAGE_LEFT_OUT_LINE, REQUEST_IMAGE_BUDGET_CHARS } from "./image_budget";
export {
  clientHooks,
  setClientHooks,
  resetClientHooks,
  setChatBackendsGate,
  awaitChatBackendsGate,
  type ClientHooks,
  type ContextWindowFacts,
  type LocalEffortKind,
  type ServerConfigRef,
} from "./hooks";
export { OllamaClient, type OllamaClientConfig } from "./ollama";
export {
  OpenAICompatibleClient,
  computeMaxTokens,
  estimateRequestTokens,
  resetSendLadderMemory,
  RUNAWAY_TEXT,
  type OpenAIClientConfig,
} from "./openai";
export { AnthropicClient, ANTHROPIC_MODELS, anthropicThinkingBudget, toAnthropicMessages } from "./anthropic";
export { CloudClient, CLOUD_SIGNED_OUT_TEXT } from "./cloud";
export {
  getProviderForModel,
  getEnabledProviderClients,
  clearProviderClientCache,
  clientCacheKey,
  parseClientModelKey,
  setProviderDirectory,
  type ProviderDirectory,
  type ProviderRecordView,
  type ParsedModelKey,
} from "./registry";
