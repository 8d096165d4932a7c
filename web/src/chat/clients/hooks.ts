// The functions through which the chat clients reach the parts of the
// interface around them: provider facts, the built-in engine, the text tool
// protocol, the cloud session and the settings. Each defaults to the real
// module; tests (and later features) may register others.
import { ollamaWindowOption } from "../../backends/ollama/context";
import { firstReplyTimeoutMs } from "../../bridge/timing";
import { chatAllowanceGeneration, getSessionToken, recordChatAllowance } from "../../cloud";
import { applyLocalEffort, ensureEngineModel, explainEngineTransportError } from "../../engine";
import { getContextWindow, isTrustworthyWindow, localEffortKind } from "../../providers";
import type { AnyProviderConfig, FixedProviderId } from "../../providers";
import { useSettingsStore } from "../../stores/settings_store";
import { findEmbeddedToolCalls, normalizeToolArguments, wrapToolCall, wrapToolResult } from "../texttools";
import type { ChatToolCall } from "./types";

export type LocalEffortKind = "engine" | "llamacpp" | "kobold" | "lmstudio" | "unknown";

export interface ContextWindowFacts {
  tokens: number;
  /** True when the window came from the server, the user or the known-window table. */
  trustworthy: boolean;
}

/** What a client needs to know about the server behind an OpenAI-compatible configuration. */
export interface ServerConfigRef {
  baseUrl: string;
  isLocal: boolean;
  managed: boolean;
  providerId: string;
  entryId?: string;
  apiKey?: string;
}

export interface ClientHooks {
  /** Milliseconds of the first-reply limit (0 = none). */
  firstReplyMs(): number;
  /** Ollama's context option for a model and window class ({} = the server's default). */
  ollamaWindowOption(model: string, windowClass: string | undefined): Promise<Record<string, number>>;
  /** Context window for a request to an OpenAI-compatible server, or null when unknown. */
  contextWindow(server: ServerConfigRef, model: string): Promise<ContextWindowFacts | null>;
  /** Which effort form a local server takes. */
  localEffortKind(server: ServerConfigRef, model: string): Promise<LocalEffortKind>;
  /** Applies the server-specific effort form to a request body. */
  applyLocalEffort(body: Record<string, unknown>, kind: LocalEffortKind, thinkingBudget: number | undefined): void;
  /** Makes the built-in engine serve the model; fails with a sentence when it cannot. */
  ensureEngineModel(modelKey: string): Promise<void>;
  /** The engine's transport sentence for a failure, or the failure's own text. */
  explainEngineTransportError(error: unknown, baseUrl: string): string;
  /** The cloud session token, or null when nobody is signed in. */
  getSessionToken(signal?: AbortSignal): Promise<string | null>;
  /** Current allowance generation, taken when a cloud request starts. */
  allowanceGeneration(): number;
  /** Hands a cloud answer's billing headers to the allowance bookkeeping. */
  recordAllowance(conversationId: string | undefined, response: Response, generation: number): void;
  /** Text tool protocol: one call and one result as text. */
  wrapToolCall(name: string, args: unknown): string;
  wrapToolResult(name: string, content: unknown): string;
  /** Tool arguments as an object (texts read leniently, others {}). */
  normalizeToolArguments(value: unknown): Record<string, unknown> | unknown[];
  /** Calls a model wrote into its text instead of the native form. */
  findEmbeddedToolCalls(text: string): ChatToolCall[];
}

function providerRecord(server: ServerConfigRef): AnyProviderConfig {
  const common = { name: "", enabled: true, baseUrl: server.baseUrl, apiKey: server.apiKey ?? "", isLocal: server.isLocal };
  if (server.entryId) return { ...common, id: "openai", entryId: server.entryId };
  return { ...common, id: server.providerId as FixedProviderId, managed: server.managed };
}

function authHeaders(server: ServerConfigRef): Record<string, string> | undefined {
  return server.apiKey ? { Authorization: `Bearer ${server.apiKey}` } : undefined;
}

const DEFAULT_HOOKS: ClientHooks = {
  firstReplyMs: () => firstReplyTimeoutMs(useSettingsStore.getState().settings),
  ollamaWindowOption,
  contextWindow: async (server, model) => {
    const info = await getContextWindow({ baseUrl: server.baseUrl, isLocal: server.isLocal, headers: authHeaders(server) }, model);
    return { tokens: info.tokens, trustworthy: isTrustworthyWindow(info) };
  },
  localEffortKind: (server) => localEffortKind(providerRecord(server), authHeaders(server)),
  applyLocalEffort: (body, kind, budget) => void applyLocalEffort(body, kind, budget),
  ensureEngineModel,
  explainEngineTransportError: (error, baseUrl) => {
    const explained = explainEngineTransportError(error, baseUrl);
    return explained instanceof Error ? explained.message : String(explained);
  },
  getSessionToken,
  allowanceGeneration: chatAllowanceGeneration,
  recordAllowance: (conversationId, response, generation) => {
    if (conversationId) recordChatAllowance(conversationId, response.headers, response.ok, generation);
  },
  wrapToolCall,
  wrapToolResult,
  normalizeToolArguments,
  findEmbeddedToolCalls: (text) =>
    findEmbeddedToolCalls(text).calls.map((call) => ({ function: { name: call.name, arguments: call.arguments } })),
};

let hooks: ClientHooks = { ...DEFAULT_HOOKS };

export function clientHooks(): ClientHooks {
  return hooks;
}

/** Registers some hooks; the others keep their current functions. */
export function setClientHooks(partial: Partial<ClientHooks>): void {
  hooks = { ...hooks, ...partial };
}

/** For tests: back to the defaults. */
export function resetClientHooks(): void {
  hooks = { ...DEFAULT_HOOKS };
  chatBackendsGate = null;
}

// ---- chat-backends gate ---------------------------------------------------------

type Gate = () => Promise<void>;
let chatBackendsGate: Gate | null = null;

/**
 * While a render has unloaded the chat backends, the graphics-memory hand-over
 * registers a hook that reloads them; chat requests to local servers await it.
 */
export function setChatBackendsGate(gate: Gate | null): void {
  chatBackendsGate = gate;
}

export async function awaitChatBackendsGate(): Promise<void> {
  const gate = chatBackendsGate;
  if (!gate) return;
  try {
    await gate();
  } catch {
    // the chat goes on; the server answers for itself
  }
}
