// Client for OpenAI-compatible chat servers: the "openai" slot (by default
// the built-in engine), every added entry and, through the cloud client, the
// maker's cloud. Builds the request (samplers, thinking and effort, answer
// length), walks the send ladder on refusals and reads the SSE answer.
import { isUnreachableError, notAnsweringText, unreachableText } from "../../bridge/local_transport";
import { parseRetryAfter } from "../../bridge/http_status";
import { logger } from "../../bridge/logger";
import { SITE_BASE_URL } from "../../site/site_config";
import { effectiveEffort, thinkingBudgetToSend } from "../../stores/effort";
import { estimateTokens } from "../context/token_estimate";
import {
  announceCreditsExhausted,
  errorMessage,
  isAbortError,
  outOfCreditsText,
  ProviderError,
  rateLimitSentence,
  StreamIdleTimeoutError,
  type ProviderErrorCode,
} from "../../errors/provider_errors";
import { awaitChatBackendsGate, clientHooks, type LocalEffortKind, type ServerConfigRef } from "./hooks";
import { applyImageBudget } from "./image_budget";
import { sendWithRetry } from "./retry";
import { shapeMessages } from "./shaping";
import { DEFAULT_FIRST_CHUNK_MS, DEFAULT_IDLE_MS, readSse } from "./stream_readers";
import { answerText, goesThroughProxy, isLanBackend, linkedController, randomBase36, send, TransportError } from "./transport";
import type { ChatClient, ChatMessage, ChatOptions, ChatResult, ChatToolCall, ModelInfo, StreamChunk, ToolDefinition } from "./types";

export const RUNAWAY_TEXT =
  "Generation stopped because the local model repeated question marks continuously. Try setting GPU Layers to 0 in Velto Engine settings, or verify and download the model again.";
export const RUNAWAY_RUN = 256;
export const IMAGE_TOKEN_COST = 1500;

const LM_RUNTIME_TEXT =
  "LM Studio has no inference runtime installed for GGUF models on this machine.\n\n" +
  'Open LM Studio → click the 🔍 Discover icon in the left sidebar → switch to the "Runtimes" tab → download "llama.cpp (CPU)" (plus a GPU runtime if you have one).\n\n' +
  "Once the runtime is downloaded, come back here and resend your message, no need to restart Velto AI.";

const EFFORT_LEVELS_BY_KIND: Partial<Record<LocalEffortKind, string[]>> = {
  engine: ["low", "medium", "high"],
  llamacpp: ["low", "medium", "high"],
  kobold: ["low", "medium", "high", "max"],
};

export interface OpenAIClientConfig {
  /** "openai" for the slot and entries, "re-durer" when the cloud client delegates. */
  provider: "openai" | "re-durer";
  /** Provider id of the configuration ("openai", "openai:<entry>", "re-durer"). */
  providerId: string;
  entryId?: string;
  /** The server's name in messages ("Velto Engine", "LM Studio" …). */
  name: string;
  baseUrl: string;
  apiKey?: string;
  isLocal: boolean;
  /** True for the built-in engine in the "openai" slot. */
  managed?: boolean;
  /** The model key of a model id, as the catalogue writes it (engine ensure, allowance). */
  modelKey?: (model: string) => string;
  /** Provider-record operations (model list, connection check, context); defaults ask the server. */
  listModels?: () => Promise<ModelInfo[]>;
  checkConnection?: () => Promise<boolean>;
  getContextLength?: (model: string) => Promise<number>;
}

// ---- what servers taught us, for the page's life ----------------------------------

type EffortOutcome = "omit" | "minimal";
const refusesTemplateKwargs = new Set<string>();
const effortOutcomes = new Map<string, EffortOutcome>();

function baseKey(baseUrl: string): string {
  return baseUrl.trim().replace(/\/+$/, "").toLowerCase();
}
function outcomeKey(baseUrl: string, model: string, wanted: string): string {
  return `${baseKey(baseUrl)}|${model}|${wanted === "none" ? "off" : "on:" + wanted}`;
}

/** For tests: forget what servers refused. */
export function resetSendLadderMemory(): void {
  refusesTemplateKwargs.clear();
  effortOutcomes.clear();
}

// ---- answer length ---------------------------------------------------------------

export interface MaxTokensInput {
  provider: "openai" | "re-durer";
  explicit?: number;
  window: { tokens: number; trustworthy: boolean } | null;
  messages: readonly ChatMessage[];
  tools?: readonly ToolDefinition[];
}

/** Estimated prompt tokens: texts and calls by the estimate, each image at a flat cost. */
export function estimateRequestTokens(messages: readonly ChatMessage[], tools?: readonly ToolDefinition[]): number {
  let cost = 0;
  for (const message of messages) {
    cost += estimateTokens(message.content ?? "");
    if (message.tool_calls?.length) cost += estimateTokens(JSON.stringify(message.tool_calls));
    cost += (message.images?.length ?? 0) * IMAGE_TOKEN_COST;
  }
  if (tools?.length) cost += estimateTokens(JSON.stringify(tools));
  return cost;
}

export function computeMaxTokens(input: MaxTokensInput): number | undefined {
  const explicit = input.explicit && input.explicit > 0 ? Math.floor(input.explicit) : undefined;
  if (input.provider === "re-durer" && explicit === undefined) return undefined;
  if (!input.window || !input.window.trustworthy || !(input.window.tokens > 0)) return explicit;
  const cost = estimateRequestTokens(input.messages, input.tools);
  const room = Math.max(256, input.window.tokens - cost - 512);
  return explicit !== undefined ? Math.min(explicit, room) : Math.min(room, 32768);
}

// ---- the client ---------------------------------------------------------------------

interface Prepared {
  body: Record<string, unknown>;
  /** The effort the request asked for before any ladder step ("none" for off). */
  wantedEffort?: string;
}

interface Accumulating {
  id?: string;
  name: string;
  args: string;
  index?: number;
}

export class OpenAICompatibleClient implements ChatClient {
  readonly kind: "openai" | "re-durer";
  readonly config: OpenAIClientConfig;
  private readonly lan: boolean;
  private readonly viaProxy: boolean;

  constructor(config: OpenAIClientConfig) {
    this.config = { ...config, baseUrl: config.baseUrl.trim().replace(/\/+$/, "") };
    this.kind = config.provider;
    this.lan = isLanBackend(this.config.baseUrl, config.isLocal);
    this.viaProxy = goesThroughProxy(this.config.baseUrl, config.isLocal);
  }

  private get server(): ServerConfigRef {
    const c = this.config;
    return { baseUrl: c.baseUrl, isLocal: c.isLocal, managed: Boolean(c.managed), providerId: c.providerId, entryId: c.entryId, apiKey: c.apiKey };
  }

  private headers(): Record<string, string> {
    const headers: Record<string, string> = { "Content-Type": "application/json" };
    if (this.config.apiKey) headers.Authorization = `Bearer ${this.config.apiKey}`;
    if (/(^|\.)openrouter\.ai$/i.test(hostOf(this.config.baseUrl))) {
      headers["HTTP-Referer"] = SITE_BASE_URL;
      headers["X-Title"] = "Velto AI";
    }
    return headers;
  }

  private serverKind(): "ollama" | "local" | "remote" | "none" {
    if (this.kind === "re-durer") return "none";
    if (/:11434(\/|$)/.test(this.config.baseUrl) || /ollama/i.test(this.config.name)) return "ollama";
    if (this.lan || this.config.managed) return "local";
    return "remote";
  }

  private async beforeRequest(model: string): Promise<void> {
    if (this.lan) await awaitChatBackendsGate();
    if (this.config.managed) {
      try {
        await clientHooks().ensureEngineModel(this.config.modelKey ? this.config.modelKey(model) : model);
      } catch (error) {
        throw new ProviderError(errorMessage(error), { provider: this.kind, code: "network", model });
      }
    }
  }

  private convertMessages(messages: readonly ChatMessage[], tools: boolean): unknown[] {
    const textTools = this.lan && !tools;
    const shaped = shapeMessages(messages, { textToolRole: textTools, alternate: textTools });
    return shaped.map((message) => {
      if (message.role === "user" && message.images?.length) {
        return {
          role: "user",
          content: [
            ...message.images.map((image) => ({ type: "image_url", image_url: { url: `data:${image.mimeType};base64,${image.data}` } })),
            { type: "text", text: message.content },
          ],
        };
      }
      if (message.role === "assistant" && message.tool_calls?.length) {
        return {
          role: "assistant",
          content: message.content ?? "",
          tool_calls: message.tool_calls.map((call) => ({
            id: call.id || "call_" + randomBase36(9),
            type: "function",
            function: { name: call.function.name, arguments: JSON.stringify(call.function.arguments ?? {}) },
          })),
        };
      }
      if (message.role === "tool") return { role: "tool", content: message.content, tool_call_id: message.tool_call_id };
      return { role: message.role, content: message.content };
    });
  }

  private async prepare(model: string, messages: ChatMessage[], options: ChatOptions, tools: ToolDefinition[] | undefined, stream: boolean): Promise<Prepared> {
    const cloud = this.kind === "re-durer";
    const body: Record<string, unknown> = { model, messages: this.convertMessages(messages, Boolean(tools?.length)), stream };
    if (options.temperature !== undefined) body.temperature = options.temperature;
    if (options.topP !== undefined) body.top_p = options.topP;
    if (options.topK !== undefined && !cloud) body.top_k = options.topK;
    this.addSamplerExtras(body, options);
    if (tools?.length) {
      body.tools = tools;
      body.tool_choice = "auto";
    }
    const window = cloud && !(options.maxTokens && options.maxTokens > 0) ? null : await clientHooks().contextWindow(this.server, model).catch(() => null);
    const maxTokens = computeMaxTokens({ provider: this.kind, explicit: options.maxTokens, window, messages, tools });
    if (maxTokens !== undefined) body.max_tokens = maxTokens;
    const wantedEffort = await this.addThinking(body, model, options);
    if (stream) body.stream_options = { include_usage: true };
    return { body, wantedEffort };
  }

  private addSamplerExtras(body: Record<string, unknown>, options: ChatOptions): void {
    const kind = this.serverKind();
    if (kind === "none") return;
    if (kind === "ollama" || kind === "local") {
      if (options.minP !== undefined) body.min_p = options.minP;
      if (options.repeatPenalty !== undefined) {
        body.repeat_penalty = options.repeatPenalty;
        if (kind === "local" && !this.config.managed) body.repetition_penalty = options.repeatPenalty;
      }
    }
    if (options.presencePenalty !== undefined) body.presence_penalty = options.presencePenalty;
    if (options.frequencyPenalty !== undefined) body.frequency_penalty = options.frequencyPenalty;
    if (kind === "local" && options.dryMultiplier !== undefined) body.dry_multiplier = options.dryMultiplier;
  }

  private async addThinking(body: Record<string, unknown>, model: string, options: ChatOptions): Promise<string | undefined> {
    const localSlot = this.lan || Boolean(this.config.managed);
    let levels: string[] = options.effortLevels?.length ? options.effortLevels : [];
    let kind: LocalEffortKind = "unknown";
    if (localSlot) {
      kind = await clientHooks()
        .localEffortKind(this.server, model)
        .catch(() => "unknown" as LocalEffortKind);
      if (!levels.length && options.localEffortChosen) levels = EFFORT_LEVELS_BY_KIND[kind] ?? [];
    }
    const usable = levels.length > 0;
    if (options.thinking === undefined && !usable) return undefined;

    if (this.lan && options.thinking !== undefined && !refusesTemplateKwargs.has(baseKey(this.config.baseUrl))) {
      body.chat_template_kwargs = { enable_thinking: options.thinking };
    }
    if (options.thinking === false) {
      const outcome = effortOutcomes.get(outcomeKey(this.config.baseUrl, model, "none"));
      if (outcome === "minimal") body.reasoning_effort = "minimal";
      else if (outcome !== "omit") body.reasoning_effort = "none";
      return "none";
    }
    const level = usable ? effectiveEffort(levels, options.reasoningEffort ?? "high", options.effortDefault) : "high";
    if (effortOutcomes.get(outcomeKey(this.config.baseUrl, model, level)) !== "omit") body.reasoning_effort = level;
    const budget = thinkingBudgetToSend(options.thinking === true, options.thinkingBudget);
    if (this.config.managed && budget !== undefined) body.thinking_budget_tokens = budget;
    if (options.thinking === true && usable && localSlot && body.reasoning_effort !== undefined) {
      clientHooks().applyLocalEffort(body, kind, budget);
    }
    return level;
  }

  /** Sends the body, walking the ladder of dropped fields on 400/422 answers. */
  private async sendLadder(model: string, prepared: Prepared, signal: AbortSignal, stream: boolean): Promise<Response> {
    const body = { ...prepared.body };
    const url = this.config.baseUrl + "/chat/completions";
    const headers = this.headers();
    const once = () => sendWithRetry(() => send(url, { headers, body: JSON.stringify(body), signal, stream, viaProxy: this.viaProxy }), signal);
    const refused = (response: Response) => !signal.aborted && (response.status === 400 || response.status === 422);

    let response = await once();
    const steps: Array<() => boolean> = [
      () => {
        if (body.reasoning_effort !== "none") return false;
        body.reasoning_effort = "minimal";
        return true;
      },
      () => {
        if (!("chat_template_kwargs" in body)) return false;
        delete body.chat_template_kwargs;
        return true;
      },
      () => {
        if (!("stream_options" in body)) return false;
        delete body.stream_options;
        return true;
      },
      () => {
        if (!("reasoning_effort" in body)) return false;
        delete body.reasoning_effort;
        return true;
      },
    ];
    for (let step = 0; step < steps.length && refused(response); step++) {
      if (!steps[step]()) continue;
      await response.body?.cancel().catch(() => {});
      response = await once();
      if (step === 1 && response.ok) refusesTemplateKwargs.add(baseKey(this.config.baseUrl));
    }
    const wanted = prepared.wantedEffort;
    if (response.ok && wanted && prepared.body.reasoning_effort !== undefined && body.reasoning_effort !== prepared.body.reasoning_effort) {
      const outcome: EffortOutcome = body.reasoning_effort === "minimal" ? "minimal" : "omit";
      effortOutcomes.set(outcomeKey(this.config.baseUrl, model, wanted), outcome);
    }
    return response;
  }

  private recordBilling(response: Response, generation: number, options: ChatOptions): void {
    try {
      clientHooks().recordAllowance(options.conversationId, response, generation);
    } catch {
      // bookkeeping never fails a chat
    }
  }

  private transportError(error: unknown, model: string): ProviderError {
    return new ProviderError(this.explainTransport(errorMessage(error)) ?? errorMessage(error), { provider: this.kind, code: "network", model });
  }

  /** The sentence for a transport failure to this server, or undefined when the text is not one. */
  private explainTransport(text: string): string | undefined {
    if (this.config.managed) {
      const explained = clientHooks().explainEngineTransportError(text, this.config.baseUrl);
      return explained !== text ? explained : undefined;
    }
    if (!this.viaProxy || !isUnreachableError(text, this.config.baseUrl)) return undefined;
    return this.lan ? notAnsweringText(this.config.name, this.config.baseUrl) : unreachableText(this.config.name, this.config.baseUrl);
  }

  /** Turns an error answer into a ProviderError. */
  async parseError(response: Response, toolsSent: boolean, model?: string): Promise<ProviderError> {
    const name = this.config.name;
    const text = await answerText(response);
    let message: string | undefined;
    let serverCode: string | undefined;
    try {
      const parsed = JSON.parse(text) as Record<string, unknown>;
      if (parsed && typeof parsed === "object") {
        const error = parsed.error;
        if (typeof error === "string") {
          message = error + (typeof parsed.detail === "string" ? ` (${parsed.detail.slice(0, 200)})` : "");
        } else if (error && typeof error === "object") {
          const record = error as Record<string, unknown>;
          if (typeof record.message === "string") message = withContext(record.message, record);
          if (typeof record.code === "string") serverCode = record.code;
        } else if (typeof parsed.message === "string") {
          message = parsed.message;
        }
        if (typeof parsed.code === "string") serverCode = parsed.code;
      }
    } catch {
      // not JSON
    }
    const retryAfterMs = parseRetryAfter(response);
    let code: ProviderErrorCode = "network";
    const status = response.status;
    let result = message ?? `${name}: Request failed`;
    if (status === 401 || status === 403) {
      code = "auth";
      if (message === undefined) result = `Invalid API key for ${name}. Check Settings > Providers.`;
    } else if (status === 429) {
      code = "rate_limit";
      result = rateLimitSentence(message, retryAfterMs, { nothingCharged: this.kind === "re-durer" });
    } else if (status === 404) {
      code = "not_found";
    }
    if (toolsSent && (status === 405 || ([400, 404, 422].includes(status) && /\btools?\b|function[_ ]?call/i.test(message ?? "")))) {
      code = "tools_unsupported";
      if (message === undefined) result = `${name}: this model does not support tools (function calling).`;
    }
    const mapped = serverCode ? mapServerCode(serverCode) : undefined;
    if (mapped) {
      code = mapped;
      if (mapped === "credits_exhausted") {
        announceCreditsExhausted();
        result = outOfCreditsText();
      }
    }
    if (/no\s+lm\s+runtime\s+found/i.test(message ?? text)) {
      code = "lmstudio_runtime_missing";
      result = LM_RUNTIME_TEXT;
    }
    const transport = message !== undefined ? this.explainTransport(message) : undefined;
    if (transport !== undefined) {
      code = "network";
      result = transport;
    }
    return new ProviderError(result, { provider: this.kind, code, status, model, retryAfterMs });
  }

  async *chatStream(model: string, messages: ChatMessage[], options: ChatOptions = {}): AsyncGenerator<StreamChunk> {
    const { controller, release } = linkedController(options.signal);
    const signal = controller.signal;
    const quietAbort = () => options.signal?.aborted === true;
    try {
      await this.beforeRequest(model);
      const budgeted = await applyImageBudget(messages);
      const prepared = await this.prepare(model, budgeted, options, options.tools, true);
      const generation = clientHooks().allowanceGeneration();
      let response: Response;
      try {
        response = await this.sendLadder(model, prepared, signal, true);
      } catch (error) {
        if (quietAbort() || isAbortError(error)) return;
        throw error instanceof TransportError ? this.transportError(error, model) : error;
      }
      this.recordBilling(response, generation, options);
      if (!response.ok) throw await this.parseError(response, Boolean(options.tools?.length), model);
      if (!response.body) {
        yield { done: true, finishReason: "disconnect" };
        return;
      }
      yield* this.readAnswer(response.body, controller, model);
    } catch (error) {
      if (quietAbort() && !(error instanceof ProviderError && error.code === "stalled_runaway")) return;
      throw error;
    } finally {
      release();
    }
  }

  private async *readAnswer(body: ReadableStream<Uint8Array>, controller: AbortController, model: string): AsyncGenerator<StreamChunk> {
    const calls = new Map<string, Accumulating>();
    let lastKey: string | undefined;
    let finishReason: string | undefined;
    let promptTokens: number | undefined;
    let completionTokens: number | undefined;
    let contentRun = 0;
    let thinkingRun = 0;
    const managed = Boolean(this.config.managed);
    const runaway = (run: number, text: string): number => {
      for (const ch of text) {
        run = ch === "?" ? run + 1 : 0;
        if (run >= RUNAWAY_RUN) {
          controller.abort();
          throw new ProviderError(RUNAWAY_TEXT, { provider: this.kind, code: "stalled_runaway", model });
        }
      }
      return run;
    };
    const final = (reason: string): StreamChunk => ({
      done: true,
      finishReason: reason,
      toolCalls: calls.size ? this.finishCalls(calls) : undefined,
      promptEvalCount: promptTokens,
      evalCount: completionTokens,
    });
    const limits = {
      firstChunkMs: this.lan ? clientHooks().firstReplyMs() : DEFAULT_FIRST_CHUNK_MS,
      idleMs: DEFAULT_IDLE_MS,
      onIdle: () => controller.abort(),
      signal: controller.signal,
    };
    const events = readSse(body, limits);
    let sawDone = false;
    try {
      for (;;) {
        const next = await events.next();
        if (next.done) {
          sawDone = next.value;
          break;
        }
        const data = next.value.data as Record<string, unknown> | null;
        if (!data || typeof data !== "object") continue;
        if (data.error !== undefined && data.error !== null) throw this.streamError(data.error, model);
        const usage = data.usage as Record<string, unknown> | undefined;
        if (usage && typeof usage === "object") {
          if (typeof usage.prompt_tokens === "number") promptTokens = usage.prompt_tokens;
          if (typeof usage.completion_tokens === "number") completionTokens = usage.completion_tokens;
        }
        const choice = Array.isArray(data.choices) ? (data.choices[0] as Record<string, unknown> | undefined) : undefined;
        if (!choice) continue;
        if (typeof choice.finish_reason === "string" && choice.finish_reason) finishReason = choice.finish_reason;
        const delta = (choice.delta ?? {}) as Record<string, unknown>;
        const reasoning = typeof delta.reasoning_content === "string" ? delta.reasoning_content : typeof delta.reasoning === "string" ? delta.reasoning : "";
        if (reasoning) {
          if (managed) thinkingRun = runaway(thinkingRun, reasoning);
          yield { thinking: reasoning };
        }
        if (Array.isArray(delta.tool_calls)) {
          for (const part of delta.tool_calls as Array<Record<string, unknown>>) {
            const fn = (part.function ?? {}) as Record<string, unknown>;
            const id = typeof part.id === "string" && part.id ? part.id : undefined;
            const index = typeof part.index === "number" ? part.index : undefined;
            let key = index !== undefined ? `i${index}` : id !== undefined ? `id:${id}` : lastKey;
            if (key === undefined) key = "i0";
            let call = calls.get(key);
            if (!call) {
              call = { name: "", args: "", index };
              calls.set(key, call);
            }
            lastKey = key;
            if (id && !call.id) call.id = id;
            if (typeof fn.name === "string" && fn.name && !call.name) call.name = fn.name;
            if (typeof fn.arguments === "string") call.args += fn.arguments;
            else if (fn.arguments && typeof fn.arguments === "object") call.args += JSON.stringify(fn.arguments);
            yield { toolProgress: { name: call.name, argsChars: call.args.length } };
          }
        }
        if (typeof delta.content === "string" && delta.content) {
          if (managed) contentRun = runaway(contentRun, delta.content);
          yield { content: delta.content };
        }
      }
    } catch (error) {
      if (error instanceof StreamIdleTimeoutError) {
        logger.warn("provider.stream_idle_timeout", { provider: this.kind, idleMs: error.idleMs });
        yield final("disconnect");
        return;
      }
      throw error;
    }
    if (!sawDone && controller.signal.aborted) return;
    yield final(sawDone ? finishReason ?? "stop" : "disconnect");
  }

  private finishCalls(calls: Map<string, Accumulating>): ChatToolCall[] {
    const hooks = clientHooks();
    return [...calls.values()].map((call, position) => ({
      id: call.id ?? `call_${call.index ?? position}`,
      function: { name: call.name, arguments: hooks.normalizeToolArguments(call.args) },
    }));
  }

  private streamError(error: unknown, model: string): ProviderError {
    if (typeof error === "string") return new ProviderError(error, { provider: this.kind, code: "network", model });
    const record = (error ?? {}) as Record<string, unknown>;
    const message = typeof record.message === "string" ? withContext(record.message, record) : `${this.config.name}: Request failed`;
    const code = typeof record.code === "string" ? mapServerCode(record.code) ?? "network" : "network";
    if (code === "credits_exhausted") announceCreditsExhausted();
    return new ProviderError(code === "credits_exhausted" ? outOfCreditsText() : message, { provider: this.kind, code, model });
  }

  async chatWithTools(model: string, messages: ChatMessage[], tools: ToolDefinition[], options: ChatOptions = {}): Promise<ChatResult> {
    await this.beforeRequest(model);
    const budgeted = await applyImageBudget(messages);
    const prepared = await this.prepare(model, budgeted, options, tools, false);
    if (options.jsonSchema !== undefined && this.kind !== "re-durer") {
      prepared.body.response_format = { type: "json_schema", json_schema: { name: "answer", schema: options.jsonSchema } };
    }
    const generation = clientHooks().allowanceGeneration();
    const signal = options.signal ?? new AbortController().signal;
    let response: Response;
    try {
      response = await this.sendLadder(model, prepared, signal, false);
    } catch (error) {
      throw error instanceof TransportError ? this.transportError(error, model) : error;
    }
    this.recordBilling(response, generation, options);
    if (!response.ok) throw await this.parseError(response, tools.length > 0, model);
    const text = await answerText(response);
    let data: Record<string, unknown>;
    try {
      data = JSON.parse(text);
    } catch {
      throw new ProviderError(`${this.config.name}: the answer was not JSON.`, { provider: this.kind, code: "network", status: response.status, model });
    }
    const choice = (Array.isArray(data.choices) ? data.choices[0] : undefined) as Record<string, unknown> | undefined;
    const message = (choice?.message ?? {}) as Record<string, unknown>;
    const hooks = clientHooks();
    const toolCalls: ChatToolCall[] = Array.isArray(message.tool_calls)
      ? (message.tool_calls as Array<Record<string, unknown>>).map((call, index) => {
          const fn = (call.function ?? {}) as Record<string, unknown>;
          return {
            id: typeof call.id === "string" && call.id ? call.id : `call_${index}`,
            function: { name: String(fn.name ?? ""), arguments: hooks.normalizeToolArguments(fn.arguments) },
          };
        })
      : [];
    const usage = (data.usage ?? {}) as Record<string, unknown>;
    const thinking = typeof message.reasoning_content === "string" ? message.reasoning_content : typeof message.reasoning === "string" ? message.reasoning : undefined;
    return {
      content: typeof message.content === "string" ? message.content : "",
      thinking,
      toolCalls,
      promptEvalCount: typeof usage.prompt_tokens === "number" ? usage.prompt_tokens : undefined,
      evalCount: typeof usage.completion_tokens === "number" ? usage.completion_tokens : undefined,
    };
  }

  async listModels(): Promise<ModelInfo[]> {
    if (this.config.listModels) return this.config.listModels();
    const response = await send(this.config.baseUrl + "/models", { method: "GET", headers: this.headers(), stream: false, viaProxy: this.viaProxy }).catch((error) => {
      throw this.transportError(error, "");
    });
    if (!response.ok) throw await this.parseError(response, false);
    const data = (await response.json().catch(() => ({}))) as { data?: Array<Record<string, unknown>> };
    return (Array.isArray(data.data) ? data.data : [])
      .filter((m) => m && typeof m.id === "string" && m.id)
      .map((m) => ({ ...m, id: String(m.id), provider: this.config.providerId, providerName: this.config.name }));
  }

  async checkConnection(): Promise<boolean> {
    if (this.config.checkConnection) return this.config.checkConnection();
    try {
      const response = await send(this.config.baseUrl + "/models", { method: "GET", headers: this.headers(), stream: false, viaProxy: this.viaProxy });
      return response.ok;
    } catch {
      return false;
    }
  }

  async getContextLength(model: string): Promise<number> {
    if (this.config.getContextLength) return this.config.getContextLength(model);
    const window = await clientHooks()
      .contextWindow(this.server, model)
      .catch(() => null);
    return window?.tokens ?? 8192;
  }
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}

/** Adds the request and context sizes a llama.cpp-style server reports to its message. */
export function withContext(message: string, error: Record<string, unknown>): string {
  if (typeof error.n_ctx === "number" && typeof error.n_prompt_tokens === "number") {
    return `${message} (request (${error.n_prompt_tokens} tokens), context size (${error.n_ctx} tokens))`;
  }
  return message;
}

function mapServerCode(code: string): ProviderErrorCode | undefined {
  switch (code) {
    case "model_no_tools":
      return "tools_unsupported";
    case "model_no_vision":
      return "vision_unsupported";
    case "stalled_runaway":
    case "first_reply_timeout":
    case "credits_exhausted":
      return code;
    default:
      return undefined;
  }
}
