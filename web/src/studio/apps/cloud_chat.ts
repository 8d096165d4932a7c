// The free cloud chat models that every Clone app runs on, through the
// user's session; "x-velto-app: apps" marks these requests for the service.
import type { HostSession } from "../page/host_link";

export const NO_MODELS = "The free cloud models are not available right now.";
export const NO_MODEL = "No model available. Sign in to Velto AI and try again.";
const SIGN_IN = "Sign in to Velto AI first.";
const ERROR_LIMIT = 220;

export interface ChatMessage {
  role: "system" | "user" | "assistant";
  content: string;
}

export interface CloudChatDeps {
  session(): HostSession | null;
  askForSession(): void;
  fetch?: typeof fetch;
}

export class CloudChatError extends Error {}

function fail(text: string): never {
  throw new CloudChatError(text.slice(0, ERROR_LIMIT));
}

function messageOf(body: string): string {
  try {
    const parsed = JSON.parse(body) as { error?: { message?: unknown } | string; message?: unknown };
    const error = parsed.error;
    if (error && typeof error === "object" && typeof error.message === "string") return error.message;
    if (typeof error === "string") return error;
    if (typeof parsed.message === "string") return parsed.message;
  } catch {
    // Not JSON: the text itself.
  }
  return body.trim();
}

export class CloudChat {
  private models: string[] | null = null;

  constructor(private readonly deps: CloudChatDeps) {}

  private async request(path: string, init: RequestInit = {}): Promise<Response> {
    const session = this.deps.session();
    if (!session) fail(SIGN_IN);
    const response = await (this.deps.fetch ?? fetch)(`${session.api}/api/inference/v1${path}`, {
      ...init,
      headers: { authorization: `Bearer ${session.token}`, "x-velto-app": "apps", ...(init.body ? { "content-type": "application/json" } : {}) },
    });
    if (response.ok) return response;
    const text = messageOf(await response.text().catch(() => ""));
    if (response.status === 401) {
      this.deps.askForSession();
      fail(SIGN_IN);
    }
    if (response.status === 429) fail("Velto Cloud is busy. Wait a minute and try again.");
    if (response.status === 402) fail(text || "You are out of Velta-Cores. Play with Velto the pet to earn more.");
    fail(text || `Error ${response.status}`);
  }

  /** The model ids, kept for the page's life once loaded. */
  async listModels(): Promise<string[]> {
    if (this.models) return this.models;
    const response = await this.request("/models");
    const body = (await response.json().catch(() => ({}))) as { data?: Array<{ id?: unknown }> };
    const ids = (Array.isArray(body.data) ? body.data : []).map((m) => m?.id).filter((id): id is string => typeof id === "string" && !!id);
    if (!ids.length) fail(NO_MODELS);
    this.models = ids;
    return ids;
  }

  /** A streamed answer; `onText` sees the text so far after every piece. */
  async stream(model: string, messages: ChatMessage[], onText: (text: string) => void, signal?: AbortSignal): Promise<string> {
    const response = await this.request("/chat/completions", { method: "POST", body: JSON.stringify({ model, messages, stream: true }), signal });
    if (!response.body) return "";
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let text = "";
    let pending = "";
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      pending += value;
      const lines = pending.split(/\r?\n/);
      pending = lines.pop() ?? "";
      for (const line of lines) {
        if (!line.startsWith("data:")) continue;
        const data = line.slice(5).trim();
        if (!data || data === "[DONE]") continue;
        try {
          const piece = (JSON.parse(data) as { choices?: Array<{ delta?: { content?: unknown } }> }).choices?.[0]?.delta?.content;
          if (typeof piece === "string" && piece) {
            text += piece;
            onText(text);
          }
        } catch {
          // A broken event is skipped.
        }
      }
    }
    return text;
  }

  async single(model: string, messages: ChatMessage[], signal?: AbortSignal): Promise<string> {
    const response = await this.request("/chat/completions", { method: "POST", body: JSON.stringify({ model, messages, stream: false }), signal });
    const body = (await response.json().catch(() => ({}))) as { choices?: Array<{ message?: { content?: unknown } }> };
    const content = body.choices?.[0]?.message?.content;
    return typeof content === "string" ? content : "";
  }
}

/** A model id as the chooser shows it: the part after its last "/". */
export function modelLabel(id: string): string {
  return id.slice(id.lastIndexOf("/") + 1);
}
