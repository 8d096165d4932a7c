// Where documents would be indexed: the built-in embeddings engine, Ollama on
// this computer or elsewhere, or nowhere yet. One shared watch keeps the
// answer for every component that shows it, and the "Docs" availability is
// derived from it.
import { localFetch } from "../bridge/backend";
import { getOllamaBase, isOllamaLocal, ollamaUrl } from "../backends/ollama/address";
import { MODELS_REFRESH_EVENT } from "../app/events";
import { bundledEmbedStatus } from "../engine";
import { isEngineSlotActive } from "../engine/engine_slot";

export type EmbeddingLaneKind = "bundled" | "ollama-local" | "ollama-remote" | "none";

export interface EmbeddingLane {
  lane: EmbeddingLaneKind;
  endpoint: string | null;
}

export const NO_LANE: EmbeddingLane = { lane: "none", endpoint: null };
export const OLLAMA_ANSWER_MS = 3_000;

async function embedEngineRuns(): Promise<boolean> {
  try {
    return Boolean((await bundledEmbedStatus())?.running);
  } catch {
    return false;
  }
}

/** The names Ollama lists, or null when it does not answer within 3 s. */
export async function ollamaModelNames(timeoutMs = OLLAMA_ANSWER_MS): Promise<string[] | null> {
  try {
    const response = await localFetch(ollamaUrl("/tags"), { timeoutMs });
    if (!response.ok) return null;
    const body = (await response.json()) as { models?: unknown };
    const rows = Array.isArray(body?.models) ? body.models : [];
    return rows
      .map((row) => (row && typeof row === "object" ? (row as { name?: unknown; model?: unknown }).name ?? (row as { model?: unknown }).model : null))
      .filter((name): name is string => typeof name === "string");
  } catch {
    return null;
  }
}

export function listsModel(names: readonly string[], model: string): boolean {
  const wanted = model.trim().toLowerCase();
  return names.some((name) => {
    const lower = name.toLowerCase();
    return lower === wanted || lower === `${wanted}:latest`;
  });
}

/** Where documents for `model` would be indexed right now. */
export async function embeddingLaneFor(model: string): Promise<EmbeddingLane> {
  try {
    if (await embedEngineRuns()) return { lane: "bundled", endpoint: null };
    if (isEngineSlotActive()) return NO_LANE;
    const names = await ollamaModelNames();
    if (!names || !listsModel(names, model)) return NO_LANE;
    return isOllamaLocal() ? { lane: "ollama-local", endpoint: null } : { lane: "ollama-remote", endpoint: getOllamaBase() };
  } catch {
    return NO_LANE;
  }
}

// ---- the shared watch ----------------------------------------------------------

export const LANE_RETRY_MS = 3_000;

type Resolver = (model: string) => Promise<EmbeddingLane>;
type Listener = (lane: EmbeddingLane | null) => void;

interface WatchState {
  cached: EmbeddingLane | null;
  inFlight: Promise<EmbeddingLane> | null;
  retryTimer: ReturnType<typeof setTimeout> | null;
  retryUsed: boolean;
  listening: boolean;
  subscribers: Set<Listener>;
}

const watch: WatchState = { cached: null, inFlight: null, retryTimer: null, retryUsed: false, listening: false, subscribers: new Set() };
let resolver: Resolver = embeddingLaneFor;
let modelOf: () => string = () => "nomic-embed-text";

/** Tells the watch how to read the embedding model (the document store's). */
export function setLaneWatchModel(read: () => string): void {
  modelOf = read;
}

function tell(): void {
  for (const listener of [...watch.subscribers]) listener(watch.cached);
}

function resolveLane(): Promise<EmbeddingLane> {
  if (watch.inFlight) return watch.inFlight;
  const run = (async () => {
    let lane: EmbeddingLane;
    try {
      lane = await resolver(modelOf());
    } catch {
      lane = NO_LANE;
    }
    watch.cached = lane;
    watch.inFlight = null;
    tell();
    if (lane.lane === "none" && !watch.retryUsed && !watch.retryTimer && watch.subscribers.size > 0) {
      watch.retryUsed = true;
      watch.retryTimer = setTimeout(() => {
        watch.retryTimer = null;
        if (watch.subscribers.size > 0) void resolveLane();
      }, LANE_RETRY_MS);
    }
    return lane;
  })();
  watch.inFlight = run;
  return run;
}

function onModelsRefresh(): void {
  watch.retryUsed = false;
  watch.cached = null;
  tell();
  void resolveLane();
}

/** Subscribes to the lane; the answer is the unsubscribe function. */
export function subscribeEmbeddingLane(listener: Listener): () => void {
  const first = watch.subscribers.size === 0;
  if (first) watch.retryUsed = false;
  watch.subscribers.add(listener);
  if (!watch.listening && typeof window !== "undefined") {
    window.addEventListener(MODELS_REFRESH_EVENT, onModelsRefresh);
    watch.listening = true;
  }
  if (!watch.cached || (first && watch.cached.lane === "none")) void resolveLane();
  else listener(watch.cached);
  return () => {
    if (!watch.subscribers.delete(listener)) return;
    if (watch.subscribers.size > 0) return;
    if (watch.retryTimer) clearTimeout(watch.retryTimer);
    watch.retryTimer = null;
    watch.retryUsed = false;
    if (watch.listening && typeof window !== "undefined") window.removeEventListener(MODELS_REFRESH_EVENT, onModelsRefresh);
    watch.listening = false;
  };
}

export function cachedEmbeddingLane(): EmbeddingLane | null {
  return watch.cached;
}

export function resetLaneWatchForTests(next: Resolver = embeddingLaneFor): void {
  if (watch.retryTimer) clearTimeout(watch.retryTimer);
  if (watch.listening && typeof window !== "undefined") window.removeEventListener(MODELS_REFRESH_EVENT, onModelsRefresh);
  watch.cached = null;
  watch.inFlight = null;
  watch.retryTimer = null;
  watch.retryUsed = false;
  watch.listening = false;
  watch.subscribers.clear();
  resolver = next;
}

// ---- the "Docs" availability ----------------------------------------------------

export interface DocsAvailability {
  visible: boolean;
  enabled: boolean;
  needsSetup: boolean;
  lane: EmbeddingLaneKind | null;
  title: string;
}

export const DOCS_TITLES = {
  plain: "Document Chat (RAG)",
  install: "Documents need the local embeddings engine. Click to install it.",
  local: "Document Chat (RAG). Files stay on this computer, only matching passages go to the cloud model.",
} as const;

export const YOUR_OLLAMA_HOST = "your configured Ollama host";

export function remoteDocsTitle(endpoint: string | null): string {
  return `Document Chat (RAG). Indexing runs on ${endpoint || YOUR_OLLAMA_HOST}, so whole documents are sent there. Matching passages then go to the cloud model.`;
}

export function docsAvailability(cloudMode: boolean, lane: EmbeddingLane | null): DocsAvailability {
  const base = { visible: true, enabled: true };
  if (!cloudMode || !lane) return { ...base, needsSetup: false, lane: lane?.lane ?? null, title: DOCS_TITLES.plain };
  if (lane.lane === "none") return { ...base, needsSetup: true, lane: "none", title: DOCS_TITLES.install };
  if (lane.lane === "ollama-remote") return { ...base, needsSetup: false, lane: lane.lane, title: remoteDocsTitle(lane.endpoint) };
  return { ...base, needsSetup: false, lane: lane.lane, title: DOCS_TITLES.local };
}

/** The privacy line of the panel in cloud mode with a known lane. */
export function lanePrivacyLine(lane: EmbeddingLane | null): string | null {
  if (!lane || lane.lane === "none") return null;
  if (lane.lane === "ollama-remote") {
    return `Indexing runs on ${lane.endpoint || YOUR_OLLAMA_HOST}, so the full text of every document you add is sent there. The passages that match your question are then sent to the cloud model as context.`;
  }
  return "Your documents are indexed on this computer and stay here. Only the passages that match your question are sent to the cloud model as context.";
}
