// Shapes shared by every chat client: the messages and options callers pass
// in, the uniform stream chunk they get back and the client operations.
import type { ProviderKind } from "../../errors/provider_errors";

export type ChatRole = "system" | "user" | "assistant" | "tool";

export interface ChatImage {
  /** Base64 text, or a chat attachment reference ("kh-attachment:v1:…"). */
  data: string;
  mimeType: string;
}

export interface ChatToolCall {
  id?: string;
  function: { name: string; arguments: Record<string, unknown> | unknown[] };
}

export interface ChatMessage {
  role: ChatRole;
  content: string;
  images?: ChatImage[];
  tool_calls?: ChatToolCall[];
  tool_call_id?: string;
}

export interface ToolDefinition {
  type: "function";
  function: { name: string; description?: string; parameters?: unknown };
}

export interface ChatOptions {
  temperature?: number;
  topP?: number;
  topK?: number;
  /** 0 or absent: no explicit answer length. */
  maxTokens?: number;
  maxTokensIsDefault?: boolean;
  minP?: number;
  repeatPenalty?: number;
  presencePenalty?: number;
  frequencyPenalty?: number;
  dryMultiplier?: number;
  thinking?: boolean;
  thinkingBudget?: number;
  reasoningEffort?: string;
  effortLevels?: string[];
  effortDefault?: string;
  localEffortChosen?: boolean;
  /** Ollama context class ("chat", "agent", "backend-default" …). */
  window?: string;
  tools?: ToolDefinition[];
  jsonSchema?: unknown;
  signal?: AbortSignal;
  /** Conversation the answer belongs to (cloud allowance bookkeeping). */
  conversationId?: string;
}

export interface StreamChunk {
  content?: string;
  thinking?: string;
  toolCalls?: ChatToolCall[];
  toolProgress?: { name: string; argsChars: number };
  done?: boolean;
  finishReason?: string;
  evalCount?: number;
  promptEvalCount?: number;
  evalDurationMs?: number;
}

export interface ChatResult {
  content: string;
  thinking?: string;
  toolCalls: ChatToolCall[];
  promptEvalCount?: number;
  evalCount?: number;
}

export type { ProviderKind } from "../../errors/provider_errors";

export interface ModelInfo {
  id: string;
  name?: string;
  provider: string;
  providerName: string;
  contextLength?: number;
  supportsTools?: boolean;
  supportsVision?: boolean;
  [extra: string]: unknown;
}

export interface ChatClient {
  readonly kind: ProviderKind;
  chatStream(model: string, messages: ChatMessage[], options?: ChatOptions): AsyncGenerator<StreamChunk>;
  chatWithTools(model: string, messages: ChatMessage[], tools: ToolDefinition[], options?: ChatOptions): Promise<ChatResult>;
  listModels(): Promise<ModelInfo[]>;
  checkConnection(): Promise<boolean>;
  getContextLength(model: string): Promise<number>;
}
