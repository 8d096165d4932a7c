// Embeddings for document chat and memory: through the engine's embeddings
// server when the engine is in use or that server runs, else through Ollama.
import { localFetch } from "../bridge/backend";
import { getOllamaBase } from "../backends/ollama/address";
import { isUnreachableError } from "../bridge/local_transport";
import { isEmbeddingGgufName, listBundledModels } from "./bundled_models";
import { bundledEmbedStatus, embedBaseUrl, startBundledEmbed } from "./engine_client";
import { isEngineSlotActive } from "./engine_slot";

export const NO_EMBED_MODEL_TEXT =
  "No embedding model is installed for the Velto Engine. Open Document Chat and use the install card to download it (84 MB), then drop the file again.";
export const DEFAULT_EMBED_MODEL = "nomic-embed-text";

let aliveCheck: Promise<void> | null = null;

async function embedServerRuns(): Promise<boolean> {
  try {
    return Boolean((await bundledEmbedStatus())?.running);
  } catch {
    return false;
  }
}

// Makes sure the embeddings server runs: when it is not healthy, starts it
// on the first embedding file listed. Concurrent calls share one check;
// failures are ignored.
export function ensureBundledEmbedAlive(): Promise<void> {
  if (aliveCheck) return aliveCheck;
  const check = (async () => {
    try {
      const status = await bundledEmbedStatus();
      if (status?.healthy) return;
      const files = await listBundledModels();
      const file = files.find((candidate) => typeof candidate?.name === "string" && isEmbeddingGgufName(candidate.name));
      if (file) await startBundledEmbed(file.path);
    } catch {
      // The embedding call that follows says what is missing.
    }
  })();
  aliveCheck = check;
  void check.finally(() => {
    if (aliveCheck === check) aliveCheck = null;
  });
  return check;
}

// Embeddings can be served by the engine: its server runs, or an embedding
// file is installed to start it on.
export async function bundledEmbedLaneReady(): Promise<boolean> {
  if (await embedServerRuns()) return true;
  try {
    const files = await listBundledModels();
    return files.some((file) => typeof file?.name === "string" && isEmbeddingGgufName(file.name));
  } catch {
    return false;
  }
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error ?? "");
}

function serverErrorText(body: string): string {
  try {
    const value = JSON.parse(body) as { error?: unknown };
    const error = value?.error;
    if (typeof error === "string" && error.trim()) return error.trim();
    if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
      const message = (error as { message: string }).message.trim();
      if (message) return message;
    }
  } catch {
    // Not JSON: the text itself is the error.
  }
  return body.trim();
}

function finiteVector(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  return value.every((n) => typeof n === "number" && Number.isFinite(n)) ? (value as number[]) : [];
}

// Posts JSON through the local proxy. Inside the shell a server that does
// not answer comes back as a 500 naming the failed connection rather than as
// an exception; both count as not reached (`reachError` is then thrown).
async function postJson(url: string, value: unknown, reachError: (detail: string) => Error): Promise<{ response: Response; failure: string }> {
  let response: Response;
  try {
    response = await localFetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(value) });
  } catch (error) {
    throw reachError(errorText(error));
  }
  if (response.ok) return { response, failure: "" };
  const failure = serverErrorText(await response.text().catch(() => ""));
  if (response.status === 500 && isUnreachableError(failure, url)) throw reachError(failure);
  return { response, failure };
}

async function readJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return null;
  }
}

async function embedWithEngine(texts: string[], model: string): Promise<number[][]> {
  const { response, failure } = await postJson(
    embedBaseUrl() + "/embeddings",
    { model, input: texts },
    (detail) => new Error(`Cannot reach the Velto Engine embeddings server. (${detail})`),
  );
  if (!response.ok) {
    throw new Error(`Embedding failed (HTTP ${response.status}): ${failure || "the Velto Engine embeddings server may still be loading"}`);
  }
  const answer = (await readJson(response)) as { data?: unknown } | null;
  if (!answer || !Array.isArray(answer.data)) throw new Error("Unexpected response from the Velto Engine /v1/embeddings endpoint");
  const rows = answer.data.map((row, position) => {
    const entry = (row ?? {}) as { index?: unknown; embedding?: unknown };
    return { index: typeof entry.index === "number" ? entry.index : position, vector: finiteVector(entry.embedding) };
  });
  rows.sort((a, b) => a.index - b.index);
  return rows.map((row) => row.vector);
}

async function embedWithOllama(texts: string[], model: string): Promise<number[][]> {
  const { response, failure } = await postJson(
    getOllamaBase() + "/api/embed",
    { model, input: texts },
    (detail) => new Error(`Cannot reach Ollama. Is it running? (${detail})`),
  );
  if (!response.ok) {
    if (response.status === 404 || /not found/i.test(failure)) {
      throw new Error(`Embedding model "${model}" not found. Run: ollama pull ${model}`);
    }
    throw new Error(`Embedding failed (HTTP ${response.status}): ${failure || "Unknown error"}`);
  }
  const answer = (await readJson(response)) as { embeddings?: unknown } | null;
  if (!answer || !Array.isArray(answer.embeddings)) throw new Error("Unexpected response from Ollama /embed endpoint");
  return answer.embeddings.map(finiteVector);
}

// One vector per text, in input order. A vector holding anything but finite
// numbers comes back empty.
export async function embed(texts: string[], model: string = DEFAULT_EMBED_MODEL): Promise<number[][]> {
  if (isEngineSlotActive()) {
    await ensureBundledEmbedAlive();
    if (!(await embedServerRuns())) throw new Error(NO_EMBED_MODEL_TEXT);
    return embedWithEngine(texts, model);
  }
  if (await embedServerRuns()) return embedWithEngine(texts, model);
  return embedWithOllama(texts, model);
}

export function resetEmbeddingsForTests(): void {
  aliveCheck = null;
}
