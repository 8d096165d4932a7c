// Pulling Ollama models: through the backend's pull job inside the desktop
// shell, or as Ollama's own NDJSON stream.
import { backendCall, localFetchStream } from "../../bridge/backend";
import { getOllamaBase, ollamaUrl } from "./address";
import { isUnreachableError, notAnsweringText } from "../../bridge/local_transport";
import { shellApi } from "../../bridge/shell";

export interface PullProgress {
  status?: string;
  digest?: string;
  total?: number;
  completed?: number;
  error?: string;
  [key: string]: unknown;
}

export interface DesktopPull {
  promise: Promise<unknown>;
  cancel(): Promise<void>;
}

function parsePayload(payload: unknown): { model?: unknown; data?: unknown } | null {
  try {
    const value = typeof payload === "string" ? JSON.parse(payload) : payload;
    return value && typeof value === "object" ? (value as { model?: unknown; data?: unknown }) : null;
  } catch {
    return null;
  }
}

/** Pulls through the backend; `onProgress` gets this model's "pull-progress" events. */
export function pullModelDesktop(name: string, onProgress: (data: PullProgress) => void): DesktopPull {
  let stop: (() => void) | null = null;
  let stopped = false;
  const listening = (async () => {
    const shell = shellApi();
    if (!shell) return;
    const unlisten = await shell.listen("pull-progress", (event) => {
      const parsed = parsePayload(event.payload);
      if (!parsed || parsed.model !== name) return;
      const data = typeof parsed.data === "string" ? parsePayload(parsed.data) : parsed.data;
      onProgress((data ?? {}) as PullProgress);
    });
    if (stopped) unlisten();
    else stop = unlisten;
  })();
  const unlistenNow = () => {
    stopped = true;
    stop?.();
    stop = null;
  };
  const promise = (async () => {
    await listening;
    try {
      return await backendCall("pull_model_stream", { name });
    } finally {
      unlistenNow();
    }
  })();
  return {
    promise,
    async cancel() {
      unlistenNow();
      await backendCall("cancel_model_pull", { name });
    },
  };
}

/** Starts a pull on the Ollama API; the answer's body is Ollama's NDJSON progress. */
export async function pullModel(name: string, signal?: AbortSignal): Promise<Response> {
  const response = await localFetchStream(ollamaUrl("/pull"), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name, stream: true }),
    signal,
  });
  if (response.ok) return response;
  const body = await response.text().catch(() => "");
  const base = getOllamaBase();
  if (isUnreachableError(body, base)) throw new Error(notAnsweringText("Ollama", base));
  throw new Error(`Failed to pull model: HTTP ${response.status} ${body}`);
}
