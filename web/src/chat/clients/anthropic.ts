// Client for Anthropic's Messages API: message conversion with prompt-cache
// marks, the thinking budget, the streamed events and the fixed model list.
import { isUnreachableError, notAnsweringText, unreachableText } from "../../bridge/local_transport";
import { parseRetryAfter } from "../../bridge/http_status";
import { errorMessage, isAbortError, ProviderError, rateLimitSentence, StreamIdleTimeoutError, type ProviderErrorCode } from "../../errors/provider_errors";
import { clientHooks } from "./hooks";
import { applyImageBudget } from "./image_budget";
import { sendWithRetry } from "./retry";
import { DEFAULT_FIRST_CHUNK_MS, DEFAULT_IDLE_MS, readSse } from "./stream_readers";
import { answerText, goesThroughProxy, isLanBackend, linkedController, randomBase36, send } from "./transport";
import type { ChatClient, ChatMessage, ChatOptions, ChatResult, ChatToolCall, ModelInfo, StreamChunk, ToolDefinition } from "./types";

export const ANTHROPIC_VERSION = "2023-06-01";
export const DEFAULT_ANTHROPIC_MAX_TOKENS = 4096;
const DEFAULT_CONTEXT = 200_000;

export const ANTHROPIC_MODELS: ReadonlyArray<{ id: string; name: string }> = [
  { id: "claude-opus-4-20250514", name: "Claude Opus 4" },
  { id: "claude-sonnet-4-20250514", name: "Claude Sonnet 4" },
  { id: "claude-haiku-4-5-20251001", name: "Claude Haiku 4.5" },
];

export interface AnthropicClientConfig {
  baseUrl: string;
  apiKey?: string;
  isLocal?: boolean;
}

type Block = Record<string, unknown>;
interface AnthropicMessage {
  role: "user" | "assistant";
  content: string | Block[];
}

function asBlocks(content: string | Block[]): Block[] {
  return typeof content === "string" ? (content ? [{ type: "text", text: content }] : []) : content;
}

/** Converts chat messages to Anthropic's system text and message list. */
export function toAnthropicMessages(messages: readonly ChatMessage[]): { system?: string; messages: AnthropicMessage[] } {
  const systems: string[] = [];
  const out: AnthropicMessage[] = [];
  const push = (message: AnthropicMessage) => {
    const last = out[out.length - 1];
    if (!last || last.role !== message.role) {
      out.push(message);
      return;
    }
    if (typeof last.content === "string" && typeof message.content === "string") {
      last.content = last.content + "\n\n" + message.content;
    } else {
      last.content = [...asBlocks(last.content), ...asBlocks(message.content)];
    }
  };
  for (const message of messages) {
    if (message.role === "system") {
      if (message.content) systems.push(message.content);
    } else if (message.role === "tool") {
      push({ role: "user", content: [{ type: "tool_result", tool_use_id: message.tool_call_id || "unknown", content: message.content }] });
    } else if (message.role === "assistant" && message.tool_calls?.length) {
      const blocks: Block[] = message.content ? [{ type: "text", text: message.content }] : [];
      for (const call of message.tool_calls) {
        blocks.push({ type: "tool_use", id: call.id || "toolu_" + randomBase36(9), name: call.function.name, input: call.function.arguments ?? {} });
      }
      push({ role: "assistant", content: blocks });
    } else if (message.role === "user" && message.images?.length) {
      push({
        role: "user",
        content: [
          ...message.images.map((image) => ({ type: "image", source: { type: "base64", media_type: image.mimeType, data: image.data } })),
          { type: "text", text: message.content },
        ],
      });
    } else {
      push({ role: message.role === "assistant" ? "assistant" : "user", content: message.content });
    }
  }
  if (out[0]?.role === "assistant") out.unshift({ role: "user", content: "Continue." });
  return { system: systems.length ? systems.join("\n\n") : undefined, messages: out };
}

/** The thinking budget for a request: the user's (at least 1024), else half the answer length within 1024..5000. */
export function anthropicThinkingBudget(maxTokens: number, userBudget?: number): number {
  if (typeof userBudget === "number" && userBudget > 0) return Math.max(1024, Math.floor(userBudget));
  return Math.max(1024, Math.min(5000, Math.floor(maxTokens / 2)));
}

function streamErrorFields(type: string): { code: ProviderErrorCode; status: number } {
  switch (type) {
    case "overloaded_error":
      return { code: "overloaded", status: 529 };
    case "rate_limit_error":
      return { code: "rate_limit", status: 429 };
    case "authentication_error":
      return { code: "auth", status: 401 };
    default:
      return { code: "network", status: 500 };
  }
}

export class AnthropicClient implements ChatClient {
  readonly kind = "anthropic" as const;
  private readonly config: AnthropicClientConfig;
  private readonly viaProxy: boolean;
  private readonly lan: boolean;

  constructor(config: AnthropicClientConfig) {
    this.config = { ...config, baseUrl: config.baseUrl.trim().replace(/\/+$/, "") };
    this.viaProxy = goesThroughProxy(this.config.baseUrl, Boolean(config.isLocal));
    this.lan = isLanBackend(this.config.baseUrl, Boolean(config.isLocal));
  }

  messagesUrl(): string {
    const base = this.config.baseUrl;
    return /\/v1$/.test(base) ? base + "/messages" : base + "/v1/messages";
  }

  private headers(): Record<string, string> {
    return {
      "Content-Type": "application/json",
      "x-api-key": this.config.apiKey ?? "",
      "anthropic-version": ANTHROPIC_VERSION,
      "anthropic-dangerous-direct-browser-access": "true",
    };
  }

  buildBody(model: string, messages: readonly ChatMessage[], options: ChatOptions, tools: ToolDefinition[] | undefined, stream: boolean, thinking: boolean): Record<string, unknown> {
    const converted = toAnthropicMessages(messages);
    const list = converted.messages.map((m) => ({ ...m }));
    let maxTokens = options.maxTokens && options.maxTokens > 0 ? options.maxTokens : DEFAULT_ANTHROPIC_MAX_TOKENS;
    const body: Record<string, unknown> = { model, messages: list, max_tokens: maxTokens, stream };
    if (converted.system !== undefined) {
      body.system = [{ type: "text", text: converted.system, cache_control: { type: "ephemeral" } }];
    }
    if (options.temperature !== undefined) body.temperature = options.temperature;
    if (options.topP !== undefined) body.top_p = options.topP;
    if (options.topK !== undefined) body.top_k = options.topK;
    if (tools?.length) {
      const converted = tools.map((tool) => ({ name: tool.function.name, description: tool.function.description ?? "", input_schema: tool.function.parameters ?? { type: "object", properties: {} } }));
      converted[converted.length - 1] = { ...converted[converted.length - 1], cache_control: { type: "ephemeral" } } as (typeof converted)[number];
      body.tools = converted;
    }
    if (list.length >= 2) {
      const target = list[list.length - 2];
      const blocks = asBlocks(target.content).map((block) => ({ ...block }));
      if (blocks.length) {
        blocks[blocks.length - 1] = { ...blocks[blocks.length - 1], cache_control: { type: "ephemeral" } };
        list[list.length - 2] = { ...target, content: blocks };
      }
    }
    if (thinking) {
      const budget = anthropicThinkingBudget(maxTokens, options.thinkingBudget);
      body.thinking = { type: "enabled", budget_tokens: budget };
      maxTokens = Math.max(maxTokens, budget + 2048);
      body.max_tokens = maxTokens;
      delete body.temperature;
      delete body.top_p;
      delete body.top_k;
    }
    return body;
  }

  private async post(model: string, messages: readonly ChatMessage[], options: ChatOptions, tools: ToolDefinition[] | undefined, stream: boolean, signal?: AbortSignal): Promise<Response> {
    const url = this.messagesUrl();
    const headers = this.headers();
    const attempt = (thinking: boolean) => {
      const body = JSON.stringify(this.buildBody(model, messages, options, tools, stream, thinking));
      return sendWithRetry(() => send(url, { headers, body, signal, stream, viaProxy: this.viaProxy }), signal);
    };
    const thinking = options.thinking === true;
    let response = await attempt(thinking);
    if (thinking && response.status === 400 && !signal?.aborted) {
      await response.body?.cancel().catch(() => {});
      response = await attempt(false);
    }
    return response;
  }

  private transport(text: string): string | undefined {
    if (!this.viaProxy || !isUnreachableError(text, this.config.baseUrl)) return undefined;
    return this.lan ? notAnsweringText("Anthropic", this.config.baseUrl) : unreachableText("Anthropic", this.config.baseUrl);
  }

  async parseError(response: Response, model?: string): Promise<ProviderError> {
    const text = await answerText(response);
    let message: string | undefined;
    try {
      const parsed = JSON.parse(text) as { error?: unknown };
      const error = parsed?.error;
      if (typeof error === "string") message = error;
      else if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") message = (error as { message: string }).message;
    } catch {
      // not JSON
    }
    const status = response.status;
    const retryAfterMs = parseRetryAfter(response);
    let code: ProviderErrorCode = "network";
    let result = message ?? "Anthropic: Request failed";
    if (status === 401 || status === 403) {
      code = "auth";
      result = "Invalid Anthropic API key. Check Settings > Providers.";
    } else if (status === 429) {
      code = "rate_limit";
      result = rateLimitSentence(message, retryAfterMs);
    } else if (status === 404) {
      code = "not_found";
    } else if (status === 529) {
      code = "overloaded";
      result = "Anthropic API is overloaded. Try again in a few seconds.";
    } else {
      const transport = this.transport(result);
      if (transport) result = transport;
    }
    return new ProviderError(result, { provider: "anthropic", code, status, model, retryAfterMs });
  }

  async *chatStream(model: string, messages: ChatMessage[], options: ChatOptions = {}): AsyncGenerator<StreamChunk> {
    const { controller, release } = linkedController(options.signal);
    const callerAborted = () => options.signal?.aborted === true;
    try {
      const budgeted = await applyImageBudget(messages);
      let response: Response;
      try {
        response = await this.post(model, budgeted, options, options.tools, true, controller.signal);
      } catch (error) {
        if (callerAborted() || isAbortError(error)) return;
        const text = errorMessage(error);
        throw new ProviderError(this.transport(text) ?? text, { provider: "anthropic", code: "network", model });
      }
      if (!response.ok) throw await this.parseError(response, model);
      if (!response.body) {
        yield { done: true, finishReason: "disconnect" };
        return;
      }
      yield* this.readEvents(response.body, controller, model);
    } catch (error) {
      if (callerAborted()) return;
      throw error;
    } finally {
      release();
    }
  }

  private async *readEvents(body: ReadableStream<Uint8Array>, controller: AbortController, model: string): AsyncGenerator<StreamChunk> {
    const calls = new Map<number, { id: string; name: string; input: string }>();
    let promptTokens: number | undefined;
    let outputTokens: number | undefined;
    const finish = (reason: string): StreamChunk => ({
      done: true,
      finishReason: reason,
      toolCalls: calls.size
        ? [...calls.values()].map((call) => {
            let input: unknown = {};
            try {
              input = call.input ? JSON.parse(call.input) : {};
            } catch {
              input = {};
            }
            const args = input && typeof input === "object" && !Array.isArray(input) ? (input as Record<string, unknown>) : {};
            return { id: call.id, function: { name: call.name, arguments: args } } as ChatToolCall;
          })
        : undefined,
      promptEvalCount: promptTokens,
      evalCount: outputTokens,
    });
    const events = readSse(body, {
      firstChunkMs: this.lan ? clientHooks().firstReplyMs() : DEFAULT_FIRST_CHUNK_MS,
      idleMs: DEFAULT_IDLE_MS,
      onIdle: () => controller.abort(),
      signal: controller.signal,
    });
    try {
      for await (const event of events) {
        const data = (event.data ?? {}) as Record<string, unknown>;
        const type = typeof data.type === "string" ? data.type : event.event ?? "";
        if (type === "error") {
          const error = (data.error ?? {}) as { type?: unknown; message?: unknown };
          const errorType = typeof error.type === "string" ? error.type : "";
          const message = typeof error.message === "string" && error.message ? error.message : `Anthropic stream error (${errorType})`;
          throw new ProviderError(message, { provider: "anthropic", ...streamErrorFields(errorType), model });
        }
        if (type === "message_start") {
          const usage = ((data.message ?? {}) as { usage?: { input_tokens?: unknown } }).usage;
          if (typeof usage?.input_tokens === "number") promptTokens = usage.input_tokens;
        } else if (type === "content_block_start") {
          const block = (data.content_block ?? {}) as Record<string, unknown>;
          if (block.type === "tool_use") {
            const index = typeof data.index === "number" ? data.index : calls.size;
            const call = { id: typeof block.id === "string" ? block.id : "toolu_" + randomBase36(9), name: String(block.name ?? ""), input: "" };
            calls.set(index, call);
            yield { toolProgress: { name: call.name, argsChars: 0 } };
          }
        } else if (type === "content_block_delta") {
          const delta = (data.delta ?? {}) as Record<string, unknown>;
          if (delta.type === "text_delta" && typeof delta.text === "string") yield { content: delta.text };
          else if (delta.type === "thinking_delta" && typeof delta.thinking === "string") yield { thinking: delta.thinking };
          else if (delta.type === "input_json_delta" && typeof delta.partial_json === "string") {
            const index = typeof data.index === "number" ? data.index : [...calls.keys()].pop();
            const call = index !== undefined ? calls.get(index) : undefined;
            if (call) {
              call.input += delta.partial_json;
              yield { toolProgress: { name: call.name, argsChars: call.input.length } };
            }
          }
        } else if (type === "message_delta") {
          const usage = (data.usage ?? {}) as { output_tokens?: unknown };
          if (typeof usage.output_tokens === "number") outputTokens = usage.output_tokens;
          const stop = ((data.delta ?? {}) as { stop_reason?: unknown }).stop_reason;
          yield finish(stop === "max_tokens" ? "length" : typeof stop === "string" && stop ? stop : "stop");
          return;
        } else if (type === "message_stop") {
          yield finish("stop");
          return;
        }
      }
    } catch (error) {
      if (error instanceof StreamIdleTimeoutError) {
        yield finish("disconnect");
        return;
      }
      throw error;
    }
    if (controller.signal.aborted) return;
    yield finish("disconnect");
  }

  async chatWithTools(model: string, messages: ChatMessage[], tools: ToolDefinition[], options: ChatOptions = {}): Promise<ChatResult> {
    const budgeted = await applyImageBudget(messages);
    let response: Response;
    try {
      response = await this.post(model, budgeted, options, tools, false, options.signal);
    } catch (error) {
      if (options.signal?.aborted || isAbortError(error)) throw error;
      const text = errorMessage(error);
      throw new ProviderError(this.transport(text) ?? text, { provider: "anthropic", code: "network", model });
    }
    if (!response.ok) throw await this.parseError(response, model);
    let data: { content?: Array<Record<string, unknown>>; usage?: { input_tokens?: unknown; output_tokens?: unknown } };
    try {
      data = JSON.parse(await answerText(response));
    } catch {
      throw new ProviderError("Anthropic: Request failed", { provider: "anthropic", code: "network", status: response.status, model });
    }
    let content = "";
    let thinking = "";
    const toolCalls: ChatToolCall[] = [];
    for (const block of data.content ?? []) {
      if (block.type === "text" && typeof block.text === "string") content += block.text;
      else if (block.type === "thinking" && typeof block.thinking === "string") thinking += block.thinking;
      else if (block.type === "tool_use") {
        const input = block.input && typeof block.input === "object" && !Array.isArray(block.input) ? (block.input as Record<string, unknown>) : {};
        toolCalls.push({ id: typeof block.id === "string" ? block.id : undefined, function: { name: String(block.name ?? ""), arguments: input } });
      }
    }
    return {
      content,
      thinking: thinking || undefined,
      toolCalls,
      promptEvalCount: typeof data.usage?.input_tokens === "number" ? data.usage.input_tokens : undefined,
      evalCount: typeof data.usage?.output_tokens === "number" ? data.usage.output_tokens : undefined,
    };
  }

  async listModels(): Promise<ModelInfo[]> {
    return ANTHROPIC_MODELS.map((m) => ({
      id: m.id,
      name: m.name,
      provider: "anthropic",
      providerName: "Anthropic",
      contextLength: DEFAULT_CONTEXT,
      supportsTools: true,
      supportsVision: true,
    }));
  }

  async checkConnection(): Promise<boolean> {
    if (!this.config.apiKey) return false;
    try {
      const response = await send(this.messagesUrl(), {
        headers: this.headers(),
        body: JSON.stringify({ model: "claude-haiku-4-5-20251001", max_tokens: 1, messages: [{ role: "user", content: "hi" }] }),
        stream: false,
        viaProxy: this.viaProxy,
      });
      await response.body?.cancel().catch(() => {});
      return response.status !== 401 && response.status !== 403;
    } catch {
      return false;
    }
  }

  // Every listed model has the same window, so a match and a miss answer alike.
  async getContextLength(_model: string): Promise<number> {
    return DEFAULT_CONTEXT;
  }
}
