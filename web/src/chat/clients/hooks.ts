// Registration points through which the chat clients reach the parts of the
// interface around them (provider facts, the built-in engine, the text tool
// protocol, the cloud session). Each has a harmless default so a client works
// on its own; the modules that own these facts register the real functions.
import { firstReplyTimeoutMs } from "../../bridge/timing";
import { useSettingsStore } from "../../stores/settings_store";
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

function plainArguments(value: unknown): Record<string, unknown> | unknown[] {
  if (Array.isArray(value) || (value !== null && typeof value === "object")) return value as Record<string, unknown>;
  if (typeof value === "string") {
    try {
      const parsed = JSON.parse(value);
      if (parsed !== null && typeof parsed === "object") return parsed;
    } catch {
      // not JSON
    }
  }
  return {};
}

const DEFAULT_HOOKS: ClientHooks = {
  firstReplyMs: () => firstReplyTimeoutMs(useSettingsStore.getState().settings),
  ollamaWindowOption: async () => ({}),
  contextWindow: async () => null,
  localEffortKind: async (server) => (server.managed ? "engine" : "unknown"),
  applyLocalEffort: () => {},
  ensureEngineModel: async () => {},
  explainEngineTransportError: (error) => (error instanceof Error ? error.message : String(error)),
  getSessionToken: async () => null,
  allowanceGeneration: () => 0,
  recordAllowance: () => {},
  wrapToolCall: (name, args) => "<tool_call>\n" + JSON.stringify({ name, arguments: args }) + "\n</tool_call>",
  wrapToolResult: (name, content) => "<tool_response>\n" + JSON.stringify({ name, content }) + "\n</tool_response>",
  normalizeToolArguments: plainArguments,
  findEmbeddedToolCalls: () => [],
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
