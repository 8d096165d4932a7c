// Document chat for one conversation: upload (queued while no embeddings
// backend is ready), remove, the switch, and installing the embedding model
// before the queued files are indexed in order.
import { useEffect } from "react";
import { pullModelDesktop } from "../backends/ollama/pull";
import { logger } from "../bridge/logger";
import { dispatchWindowEvent, MODELS_REFRESH_EVENT } from "../app/events";
import { bundledEmbedLaneReady, bundledEmbedStatus } from "../engine";
import { isEngineSlotActive } from "../engine/engine_slot";
import { ONBOARDING_EMBED_MODEL } from "../models/onboarding_models";
import { installEmbedding } from "../onboarding/embedding_setup";
import { indexDocument } from "./indexing";
import { listsModel, ollamaModelNames } from "./embedding_lane";
import { DEFAULT_EMBEDDING_NAME, NO_EMBEDDING_BACKEND_TEXT, NO_TEXT_EXTRACTED_TEXT, smallContextWarning } from "./panel_texts";
import { useRagStore, type IndexingProgress } from "./rag_store";
import type { DocumentMeta } from "./types";

export const BUILTIN_EMBED_UNAVAILABLE_TEXT =
  "The built-in embedding model has no download address in this build, so it cannot be installed here. Start Ollama and try again.";
export const SMALL_CONTEXT_TOKENS = 2048;

function rag() {
  return useRagStore.getState();
}

function embeddingModel(): string {
  return rag().embeddingModel || DEFAULT_EMBEDDING_NAME;
}

async function embedEngineRuns(): Promise<boolean> {
  try {
    return Boolean((await bundledEmbedStatus())?.running);
  } catch {
    return false;
  }
}

function raisePrompt(conversationId: string): void {
  rag().setEmbeddingInstallPrompt({ conversationId, message: "" });
}

async function indexNow(conversationId: string, file: File): Promise<DocumentMeta> {
  const store = rag();
  store.setIndexing(true);
  store.setIndexingProgress({ current: 0, total: 1 });
  try {
    const { meta, chunks } = await indexDocument(file, embeddingModel());
    if (chunks.length === 0) throw new Error(NO_TEXT_EXTRACTED_TEXT);
    rag().addDocument(conversationId, meta);
    await rag().addChunks(chunks);
    rag().setIndexingProgress({ current: 1, total: 1 });
    return meta;
  } finally {
    rag().setIndexing(false);
    rag().setIndexingProgress(null);
  }
}

/** Indexes the file, or queues it (answering null) while the embedding model is still to be installed. */
export async function uploadDocument(conversationId: string, file: File): Promise<DocumentMeta | null> {
  if (!(await embedEngineRuns())) {
    if (isEngineSlotActive()) {
      rag().queueEmbeddingFile(file);
      raisePrompt(conversationId);
      return null;
    }
    const names = await ollamaModelNames();
    if (!names) throw new Error(NO_EMBEDDING_BACKEND_TEXT);
    if (!listsModel(names, embeddingModel())) {
      rag().queueEmbeddingFile(file);
      raisePrompt(conversationId);
      return null;
    }
  }
  return indexNow(conversationId, file);
}

/** Whether documents can be indexed now. */
export async function ensureEmbeddingModel(): Promise<boolean> {
  if (await embedEngineRuns()) return true;
  if (isEngineSlotActive()) return bundledEmbedLaneReady();
  const names = await ollamaModelNames();
  return names !== null && listsModel(names, embeddingModel());
}

let installing: Promise<void> | null = null;

async function pullWithOllama(model: string): Promise<void> {
  const store = rag();
  store.setPullingEmbeddingModel(true);
  store.setEmbeddingPullProgress({ completed: 0, total: 0, status: "" });
  try {
    await pullModelDesktop(model, (data) => {
      if (typeof data.error === "string" && data.error) return;
      rag().setEmbeddingPullProgress({
        completed: typeof data.completed === "number" ? data.completed : 0,
        total: typeof data.total === "number" ? data.total : 0,
        status: typeof data.status === "string" ? data.status : "",
      });
    }).promise;
  } finally {
    rag().setPullingEmbeddingModel(false);
    rag().setEmbeddingPullProgress(null);
  }
}

async function installBuiltIn(): Promise<void> {
  if (!ONBOARDING_EMBED_MODEL.url) throw new Error(BUILTIN_EMBED_UNAVAILABLE_TEXT);
  const store = rag();
  store.setPullingEmbeddingModel(true);
  try {
    await installEmbedding({
      kind: "builtin",
      onProgress: (completed, total) => rag().setEmbeddingPullProgress({ completed, total, status: "downloading" }),
    });
  } finally {
    rag().setPullingEmbeddingModel(false);
    rag().setEmbeddingPullProgress(null);
  }
}

/**
 * Installs the embedding model (the built-in engine's file, or an Ollama
 * pull), hides the prompt, then indexes the queued files in order; a file
 * that fails is logged and the next one goes on.
 */
export function installEmbeddingAndDrainQueue(): Promise<void> {
  if (installing) return installing;
  const run = (async () => {
    const prompt = rag().embeddingInstallPrompt;
    rag().setEmbeddingInstallPrompt(null);
    const builtIn = isEngineSlotActive() || (await ollamaModelNames()) === null;
    if (builtIn) await installBuiltIn();
    else {
      await pullWithOllama(embeddingModel());
      dispatchWindowEvent(MODELS_REFRESH_EVENT);
    }
    const files = rag().embeddingQueuedFiles;
    rag().clearEmbeddingQueue();
    const conversationId = prompt?.conversationId;
    if (!conversationId) return;
    for (const file of files) {
      try {
        await indexNow(conversationId, file);
      } catch (error) {
        logger.warn("[documents] a queued file could not be indexed", { name: file.name, error: error instanceof Error ? error.message : String(error) });
      }
    }
  })();
  installing = run;
  void run.then(
    () => (installing = null),
    () => (installing = null),
  );
  return run;
}

export function cancelEmbeddingInstall(): void {
  rag().setEmbeddingInstallPrompt(null);
  rag().clearEmbeddingQueue();
}

export async function removeDocument(conversationId: string, documentId: string): Promise<void> {
  await rag().removeDocument(conversationId, documentId);
}

export function toggleRAG(conversationId: string): void {
  const store = rag();
  store.setRagEnabled(conversationId, !store.ragEnabled[conversationId]);
}

export async function clearAll(conversationId: string): Promise<void> {
  await rag().clearConversationDocs(conversationId);
  rag().setLastRetrievedChunks([]);
}

/** The warning for a switched-on conversation whose model window is at most 2048 tokens. */
export function contextWarningFor(enabled: boolean, windowTokens: number | null): string | null {
  if (!enabled || windowTokens === null || !(windowTokens > 0) || windowTokens > SMALL_CONTEXT_TOKENS) return null;
  return smallContextWarning(windowTokens);
}

export interface DocumentChat {
  documents: DocumentMeta[];
  isEnabled: boolean;
  isIndexing: boolean;
  indexingProgress: IndexingProgress | null;
  contextWarning: string | null;
  pullingEmbeddingModel: boolean;
  chunksLoaded: boolean;
  uploadDocument: (file: File) => Promise<DocumentMeta | null>;
  removeDocument: (id: string) => Promise<void>;
  toggleRAG: () => void;
  clearAll: () => Promise<void>;
  ensureEmbeddingModel: () => Promise<boolean>;
  installEmbeddingAndDrainQueue: () => Promise<void>;
  cancelEmbeddingInstall: () => void;
}

const NO_DOCUMENTS: DocumentMeta[] = [];

/**
 * Document chat of a conversation. `contextWindow` reads the active model's
 * window in tokens (null when unknown) for the small-window warning.
 */
export function useDocumentChat(conversationId: string | null, contextWindow?: () => Promise<number | null>): DocumentChat {
  const id = conversationId ?? "";
  const documents = useRagStore((state) => (id ? state.documents[id] ?? NO_DOCUMENTS : NO_DOCUMENTS));
  const isEnabled = useRagStore((state) => (id ? state.ragEnabled[id] === true : false));
  const isIndexing = useRagStore((state) => state.isIndexing);
  const indexingProgress = useRagStore((state) => state.indexingProgress);
  const contextWarning = useRagStore((state) => state.contextWarning);
  const pullingEmbeddingModel = useRagStore((state) => state.pullingEmbeddingModel);
  const chunksLoaded = useRagStore((state) => state.chunksLoaded);
  const hasDocuments = documents.length > 0;

  useEffect(() => {
    if (id && hasDocuments) void rag().loadChunksFromDB(id);
  }, [id, hasDocuments]);

  useEffect(() => {
    let live = true;
    if (!isEnabled || !contextWindow) {
      if (rag().contextWarning) rag().setContextWarning(null);
      return;
    }
    void contextWindow()
      .catch(() => null)
      .then((tokens) => {
        if (live) rag().setContextWarning(contextWarningFor(true, tokens));
      });
    return () => {
      live = false;
    };
  }, [isEnabled, contextWindow]);

  return {
    documents,
    isEnabled,
    isIndexing,
    indexingProgress,
    contextWarning,
    pullingEmbeddingModel,
    chunksLoaded: hasDocuments ? chunksLoaded : true,
    uploadDocument: (file) => uploadDocument(id, file),
    removeDocument: (documentId) => removeDocument(id, documentId),
    toggleRAG: () => toggleRAG(id),
    clearAll: () => clearAll(id),
    ensureEmbeddingModel,
    installEmbeddingAndDrainQueue,
    cancelEmbeddingInstall,
  };
}
