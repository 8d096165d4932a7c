// Client for Ollama's own API: /api/chat streamed as NDJSON through the
// bridge, tool calls, the model list and the context length of a model.
import { ensureProxyAllowsHost, localFetch, localFetchStream } from "../../bridge/backend";
import { getOllamaBase } from "../../backends/ollama/address";
import { isUnreachableError, notAnsweringText } from "../../bridge/local_transport";
import { contextFromShow } from "../../backends/ollama/show";
import { errorMessage, isAbortError, ProviderError, StreamIdleTimeoutError, type ProviderErrorCode } from "../../errors/provider_errors";
import { awaitChatBackendsGate, clientHooks } from "./hooks";
import { applyImageBudget } from "./image_budget";
import { chatStyleMessage, classifyOllamaError, parseOllamaError } from "../../backends/ollama/ollama_errors";
import { shapeMessages } from "./shaping";
import { DEFAULT_IDLE_MS, readNdjson } from "./stream_readers";
import { answerText, linkedController } from "./transport";
import type { ChatClient, ChatMessage, ChatOptions, ChatResult, ChatToolCall, ModelInfo, StreamChunk, ToolDefinition } from "./types";

export const OLLAMA_KEEP_ALIVE = "30m";
export const DEFAULT_OLLAMA_CONTEXT = 4096;

export interface OllamaClientConfig {
  /** The Ollama base address (default: the bridge's current one). */
  baseUrl?: () => string;
}

type Body = Record<string, unknown>;

export class OllamaClient implements ChatClient {
  readonly kind = "ollama" as const;
  private readonly base: () => string;

  constructor(config: OllamaClientConfig = {}) {
    this.base = config.baseUrl ?? getOllamaBase;
  }

  private url(path: string): string {
    return this.base().replace(/\/+$/, "") + "/api" + path;
  }

  private async options(model: string, options: ChatOptions): Promise<Body> {
    const out: Body = {};
    if (options.temperature !== undefined) out.temperature = options.temperature;
    if (options.topP !== undefined) out.top_p = options.topP;
    if (options.topK !== undefined) out.top_k = options.topK;
    if (options.maxTokens && options.maxTokens > 0) out.num_predict = options.maxTokens;
    if (options.minP !== undefined) out.min_p = options.minP;
    if (options.repeatPenalty !== undefined) out.repeat_penalty = options.repeatPenalty;
    if (options.presencePenalty !== undefined) out.presence_penalty = options.presencePenalty;
    if (options.frequencyPenalty !== undefined) out.frequency_penalty = options.frequencyPenalty;
    const windowOption = await clientHooks()
      .ollamaWindowOption(model, options.window)
      .catch(() => ({}));
    return { ...out, ...windowOption };
  }

  private convert(messages: readonly ChatMessage[], nativeTools: boolean): Body[] {
    const shaped = shapeMessages(messages, { textToolRole: !nativeTools, alternate: !nativeTools });
    return shaped.map((message) => {
      const out: Body = { role: message.role, content: message.content ?? "" };
      if (message.images?.length) out.images = message.images.map((image) => image.data);
      if (message.tool_calls?.length) {
        out.tool_calls = message.tool_calls.map((call) => ({ function: { name: call.function.name, arguments: call.function.arguments ?? {} } }));
      }
      return out;
    });
  }

  /** Posts the body; a 400 while `think` was sent is answered by one resend without it. */
  private async post(body: Body, stream: boolean, signal?: AbortSignal): Promise<Response> {
    const url = this.url("/chat");
    await ensureProxyAllowsHost(url);
    const once = () => {
      const request = { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body), signal };
      return stream ? localFetchStream(url, request) : localFetch(url, request);
    };
    let response = await once();
    if (response.status === 400 && "think" in body && !signal?.aborted) {
      await response.body?.cancel().catch(() => {});
      delete body.think;
      response = await once();
    }
    return response;
  }

  private async failure(response: Response, fallback: string, model: string): Promise<ProviderError> {
    const parsed = await parseOllamaError(response, fallback, model);
    return this.errorFromText(parsed.raw, fallback, model, response.status);
  }

  private errorFromText(text: string, fallback: string, model: string, status?: number): ProviderError {
    const base = this.base();
    if (isUnreachableError(text, base)) {
      return new ProviderError(notAnsweringText("Ollama", base), { provider: "ollama", code: "network", status, model });
    }
    const parsed = classifyOllamaError(text || fallback, model);
    let code: ProviderErrorCode = "network";
    if (parsed.kind === "missing-blob") code = "ollama_missing_blob";
    else if (parsed.kind === "stale-manifest") code = "ollama_stale_manifest";
    else if (/sent nothing for \d+ s/.test(text)) code = "first_reply_timeout";
    return new ProviderError(chatStyleMessage(parsed), { provider: "ollama", code, status, model });
  }

  private normalizeCalls(raw: unknown): ChatToolCall[] {
    if (!Array.isArray(raw)) return [];
    const hooks = clientHooks();
    return raw
      .filter((call) => call && typeof call === "object")
      .map((call: { id?: unknown; function?: { name?: unknown; arguments?: unknown } }) => {
        const out: ChatToolCall = { function: { name: String(call.function?.name ?? ""), arguments: hooks.normalizeToolArguments(call.function?.arguments) } };
        if (typeof call.id === "string" && call.id) out.id = call.id;
        return out;
      });
  }

  async *chatStream(model: string, messages: ChatMessage[], options: ChatOptions = {}): AsyncGenerator<StreamChunk> {
    const { controller, release } = linkedController(options.signal);
    const callerAborted = () => options.signal?.aborted === true;
    try {
      await awaitChatBackendsGate();
      const budgeted = await applyImageBudget(messages);
      const native = Boolean(options.tools?.length);
      const body: Body = {
        model,
        messages: this.convert(budgeted, native),
        stream: true,
        keep_alive: OLLAMA_KEEP_ALIVE,
        options: await this.options(model, options),
      };
      if (native) body.tools = options.tools;
      if (typeof options.thinking === "boolean") body.think = options.thinking;
      let response: Response;
      try {
        response = await this.post(body, true, controller.signal);
      } catch (error) {
        if (callerAborted() || isAbortError(error)) return;
        throw this.errorFromText(errorMessage(error), "Chat failed", model);
      }
      if (!response.ok) throw await this.failure(response, "Chat failed", model);
      if (!response.body) {
        yield { done: true, finishReason: "disconnect" };
        return;
      }
      const lines = readNdjson(response.body, {
        firstChunkMs: clientHooks().firstReplyMs(),
        idleMs: DEFAULT_IDLE_MS,
        onIdle: () => controller.abort(),
        signal: controller.signal,
      });
      try {
        for await (const line of lines) {
          if (!line || typeof line !== "object") continue;
          const data = line as Record<string, unknown>;
          if (data.error !== undefined && data.error !== null) {
            throw new ProviderError(`Ollama: ${typeof data.error === "string" ? data.error : JSON.stringify(data.error)}`, { provider: "ollama", code: "network", model });
          }
          const message = (data.message ?? {}) as Record<string, unknown>;
          const chunk: StreamChunk = {};
          if (typeof message.content === "string" && message.content) chunk.content = message.content;
          if (typeof message.thinking === "string" && message.thinking) chunk.thinking = message.thinking;
          const calls = this.normalizeCalls(message.tool_calls);
          if (calls.length) chunk.toolCalls = calls;
          if (data.done === true) {
            chunk.done = true;
            if (typeof data.done_reason === "string") chunk.finishReason = data.done_reason;
            if (typeof data.eval_count === "number") chunk.evalCount = data.eval_count;
            if (typeof data.prompt_eval_count === "number") chunk.promptEvalCount = data.prompt_eval_count;
            if (typeof data.eval_duration === "number") chunk.evalDurationMs = data.eval_duration / 1_000_000;
            yield chunk;
            return;
          }
          if (Object.keys(chunk).length) yield chunk;
        }
      } catch (error) {
        if (error instanceof StreamIdleTimeoutError) {
          yield { done: true, finishReason: "disconnect" };
          return;
        }
        throw error;
      }
      if (!callerAborted()) yield { done: true, finishReason: "disconnect" };
    } catch (error) {
      if (callerAborted()) return;
      throw error;
    } finally {
      release();
    }
  }

  async chatWithTools(model: string, messages: ChatMessage[], tools: ToolDefinition[], options: ChatOptions = {}): Promise<ChatResult> {
    await awaitChatBackendsGate();
    const budgeted = await applyImageBudget(messages);
    const native = tools.length > 0;
    const body: Body = {
      model,
      messages: this.convert(budgeted, native),
      stream: false,
      keep_alive: OLLAMA_KEEP_ALIVE,
      options: await this.options(model, options),
    };
    if (native) body.tools = tools;
    if (options.jsonSchema !== undefined) body.format = options.jsonSchema;
    if (typeof options.thinking === "boolean") body.think = options.thinking;
    let response: Response;
    try {
      response = await this.post(body, false, options.signal);
    } catch (error) {
      if (options.signal?.aborted || isAbortError(error)) throw error;
      throw this.errorFromText(errorMessage(error), "Tool calling failed", model);
    }
    if (!response.ok) throw await this.failure(response, "Tool calling failed", model);
    let data: Record<string, unknown> = {};
    try {
      data = JSON.parse(await answerText(response));
    } catch {
      throw new ProviderError("Tool calling failed", { provider: "ollama", code: "network", status: response.status, model });
    }
    const message = (data.message ?? {}) as Record<string, unknown>;
    const content = typeof message.content === "string" ? message.content : "";
    let toolCalls = this.normalizeCalls(message.tool_calls);
    if (!toolCalls.length && content.trim()) toolCalls = clientHooks().findEmbeddedToolCalls(content);
    return {
      content,
      thinking: typeof message.thinking === "string" ? message.thinking : undefined,
      toolCalls,
      promptEvalCount: typeof data.prompt_eval_count === "number" ? data.prompt_eval_count : undefined,
      evalCount: typeof data.eval_count === "number" ? data.eval_count : undefined,
    };
  }

  async listModels(): Promise<ModelInfo[]> {
    let data: { models?: Array<{ name?: unknown; capabilities?: unknown }> };
    try {
      const response = await localFetch(this.url("/tags"));
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      data = await response.json();
    } catch {
      throw new ProviderError("Failed to fetch Ollama models", { provider: "ollama", code: "network" });
    }
    return (data.models ?? [])
      .filter((m) => typeof m.name === "string" && m.name)
      .map((m) => ({
        id: String(m.name),
        provider: "ollama",
        providerName: "Ollama",
        supportsTools: Array.isArray(m.capabilities) && m.capabilities.includes("tools"),
      }));
  }

  async checkConnection(): Promise<boolean> {
    try {
      return (await localFetch(this.url("/tags"))).ok;
    } catch {
      return false;
    }
  }

  async getContextLength(model: string): Promise<number> {
    try {
      const response = await localFetch(this.url("/show"), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ name: model }),
      });
      if (!response.ok) return DEFAULT_OLLAMA_CONTEXT;
      return contextFromShow(await response.json()) ?? DEFAULT_OLLAMA_CONTEXT;
    } catch {
      return DEFAULT_OLLAMA_CONTEXT;
    }
  }
}
