// The error types every chat and backend client raises, the rate-limit
// sentence and the out-of-credits notice. It sits below both kinds of client,
// so neither reaches into the other for its errors.
import { SITE_BASE_URL } from "../site/site_config";

/** The kinds of chat provider an error can come from. */
export type ProviderKind = "ollama" | "openai" | "anthropic" | "re-durer";

export type ProviderErrorCode =
  | "network"
  | "auth"
  | "rate_limit"
  | "not_found"
  | "overloaded"
  | "tools_unsupported"
  | "vision_unsupported"
  | "stalled_runaway"
  | "first_reply_timeout"
  | "credits_exhausted"
  | "ollama_missing_blob"
  | "ollama_stale_manifest"
  | "lmstudio_runtime_missing"
  | "signed_out";

export interface ProviderErrorFields {
  provider: ProviderKind;
  code: ProviderErrorCode;
  status?: number;
  model?: string;
  retryAfterMs?: number;
}

export class ProviderError extends Error {
  provider: ProviderKind;
  code: ProviderErrorCode;
  status?: number;
  model?: string;
  retryAfterMs?: number;
  constructor(message: string, fields: ProviderErrorFields) {
    super(message);
    this.name = "ProviderError";
    this.provider = fields.provider;
    this.code = fields.code;
    this.status = fields.status;
    this.model = fields.model;
    this.retryAfterMs = fields.retryAfterMs;
  }
}

export class StreamIdleTimeoutError extends Error {
  readonly code = "stream_idle_timeout";
  idleMs: number;
  constructor(idleMs: number, firstChunk: boolean) {
    super(`No data on the ${firstChunk ? "first chunk" : "stream"} for ${Math.round(idleMs / 1000)}s — connection went silent`);
    this.name = "StreamIdleTimeoutError";
    this.idleMs = idleMs;
  }
}

export class SSEMalformedDataError extends Error {
  readonly code = "sse_malformed_data";
  data: string;
  eventName?: string;
  constructor(data: string, eventName?: string) {
    const shown = data.length > 200 ? data.slice(0, 200) + "…" : data;
    super(`Stream sent data that is not JSON${eventName ? ` (event: ${eventName})` : ""}: ${shown}`);
    this.name = "SSEMalformedDataError";
    this.data = data;
    this.eventName = eventName;
  }
}

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return String(error);
}

// ---- rate limits ----------------------------------------------------------------

const GENERIC_RATE_LIMIT =
  /^(?:error:?\s*)?(?:http\s*)?(?:429\s*[:-]?\s*)?(?:too many requests|rate limit(?:ed)?(?: exceeded| reached)?|request failed(?:\s*\(429\))?)?[.!]?$/i;

export interface RateLimitOptions {
  /** What the user should do again (default "send your message again"). */
  again?: string;
  nothingCharged?: boolean;
}

function waitText(ms: number): string {
  const seconds = Math.ceil(ms / 1000);
  if (seconds <= 90) return `about ${seconds} ${seconds === 1 ? "second" : "seconds"}`;
  return `about ${Math.ceil(seconds / 60)} minutes`;
}

/** The server's own text unless it is a generic phrase, else our sentence. */
export function rateLimitSentence(serverText: string | undefined, retryAfterMs: number | undefined, options: RateLimitOptions = {}): string {
  const own = (serverText ?? "").trim();
  let text: string;
  if (own && !GENERIC_RATE_LIMIT.test(own)) {
    text = own;
  } else {
    const again = options.again ?? "send your message again";
    text =
      typeof retryAfterMs === "number" && Number.isFinite(retryAfterMs) && retryAfterMs >= 0
        ? `The server is limiting requests right now. Please ${again} in ${waitText(retryAfterMs)}.`
        : `The server is limiting requests right now. Please wait a moment, then ${again}.`;
  }
  return options.nothingCharged ? text + " Nothing was charged." : text;
}

// ---- credits --------------------------------------------------------------------

export const CREDITS_EXHAUSTED_EVENT = "kh:credits-exhausted";

export function outOfCreditsText(): string {
  return (
    "You're out of credits, so the server refused this request.\n\n" +
    "Plan Velta-Cores refill on your renewal date. Top-up Velta-Cores are one-time, never expire, and are only used once the plan Velta-Cores are gone. Plans and packs are at " +
    SITE_BASE_URL +
    "/pricing."
  );
}

export function announceCreditsExhausted(): void {
  if (typeof window === "undefined" || typeof window.dispatchEvent !== "function") return;
  window.dispatchEvent(new CustomEvent(CREDITS_EXHAUSTED_EVENT, { detail: { reason: "credits" } }));
}

// ---- vision refusals ------------------------------------------------------------

export const MULTIMODAL_UNSUPPORTED_MESSAGE =
  "This model can't read images. Switch to a vision-capable model (e.g. Gemma 4, LLaVA, Qwen-VL, or Llama 3.2 Vision), or remove the attached image and send again.";

const MULTIMODAL_PATTERNS = [
  /multimodal data provided/i,
  /does not support multimodal/i,
  /not multimodal/i,
  /does not support image(?! gen)/i,
  /image input is not supported/i,
  /no vision support/i,
  /vision is not supported/i,
];

export function isMultimodalUnsupportedError(error: unknown): boolean {
  const text = errorMessage(error);
  return MULTIMODAL_PATTERNS.some((pattern) => pattern.test(text));
}
