// Ollama's error answers turned into sentences a user can act on, and the
// recognisers for "model not found" answers.

export type ModelLoadKind = "stale-manifest" | "missing-blob" | "other";

export class ModelLoadError extends Error {
  kind: ModelLoadKind;
  model?: string;
  raw: string;
  constructor(message: string, kind: ModelLoadKind, raw: string, model?: string) {
    super(message);
    this.name = "ModelLoadError";
    this.kind = kind;
    this.raw = raw;
    this.model = model;
  }
}

const STALE = /"?([A-Za-z0-9][\w.:/-]*)"?\s+does not support\s+(?:chat|completion|generate)/i;
const MISSING_BLOB = /unable to load model[\s\S]*?blobs[\\/]+sha256-[0-9a-f]+/i;

/** Classifies an Ollama error text. */
export function classifyOllamaError(text: string, model?: string): ModelLoadError {
  const stale = STALE.exec(text);
  if (stale) {
    const name = model || stale[1];
    return new ModelLoadError(`Model "${name}" has a stale manifest. Run "ollama pull ${name}" to refresh.`, "stale-manifest", text, name);
  }
  if (MISSING_BLOB.test(text)) {
    const message = model
      ? `Ollama could not load "${model}" , one of its blobs is missing on disk. Run "ollama pull ${model}" to re-fetch.`
      : `Ollama could not load the model , one of its blobs is missing on disk. Run "ollama pull <model>" to re-fetch.`;
    return new ModelLoadError(message, "missing-blob", text, model);
  }
  return new ModelLoadError(text, "other", text, model);
}

/** Reads an error answer's JSON `error` text (else the fallback) and classifies it. */
export async function parseOllamaError(response: Response, fallback = "Ollama request failed", model?: string): Promise<ModelLoadError> {
  let text = "";
  try {
    const body = await response.text();
    try {
      const parsed = JSON.parse(body) as { error?: unknown };
      if (parsed && typeof parsed.error === "string" && parsed.error.trim()) text = parsed.error;
    } catch {
      // not JSON: the fallback stands
    }
  } catch {
    // unreadable body
  }
  return classifyOllamaError(text || fallback, model);
}

/** The sentence a chat shows for a load error. */
export function chatStyleMessage(error: ModelLoadError): string {
  const name = error.model ?? "<model>";
  if (error.kind === "stale-manifest") {
    return `Ollama rejected "${name}" , its manifest is stale. Open a terminal and run: ollama pull ${name}   Then reload the model.`;
  }
  if (error.kind === "missing-blob") {
    return `Ollama could not load "${name}" , one of its on-disk blobs is missing. Open a terminal and run: ollama pull ${name}   Then reload the model.`;
  }
  return error.message;
}

/** The model name of a "model … not found" answer, or null. */
export function parseShowNotFound(text: string): string | null {
  const match = /model\s+["']?([^"'\s]+)["']?\s+not found/i.exec(String(text ?? ""));
  return match ? match[1] : null;
}
