// The document store ("rag-store", quota-guarded web storage): documents and
// the document-chat switch per conversation and the embedding model persist;
// chunks live in the chunk database and are loaded per conversation.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { DEFAULT_EMBED_MODEL } from "../engine";
import { logger } from "../bridge/logger";
import { quotaStorage } from "../stores/quota_storage";
import { deleteChunks, loadChunks, saveChunks } from "./chunk_db";
import type { DocumentChunk, DocumentMeta, ScoredChunk } from "./types";

export const RAG_STORE_KEY = "rag-store";

export interface EmbeddingInstallPrompt {
  conversationId: string;
  message: string;
}

export interface EmbeddingPullProgress {
  completed: number;
  total: number;
  status: string;
}

export interface IndexingProgress {
  current: number;
  total: number;
}

export interface RagData {
  documents: Record<string, DocumentMeta[]>;
  chunks: DocumentChunk[];
  ragEnabled: Record<string, boolean>;
  embeddingModel: string;
  isIndexing: boolean;
  indexingProgress: IndexingProgress | null;
  lastRetrievedChunks: ScoredChunk[];
  contextWarning: string | null;
  retrievalError: string | null;
  pullingEmbeddingModel: boolean;
  embeddingPullProgress: EmbeddingPullProgress | null;
  embeddingQueuedFiles: File[];
  embeddingInstallPrompt: EmbeddingInstallPrompt | null;
  chunksLoaded: boolean;
}

export interface RagActions {
  addDocument: (conversationId: string, meta: DocumentMeta) => void;
  removeDocument: (conversationId: string, documentId: string) => Promise<void>;
  addChunks: (chunks: DocumentChunk[]) => Promise<void>;
  getConversationChunks: (conversationId: string) => DocumentChunk[];
  loadChunksFromDB: (conversationId: string) => Promise<void>;
  setRagEnabled: (conversationId: string, enabled: boolean) => void;
  setEmbeddingModel: (model: string) => void;
  setIndexing: (indexing: boolean) => void;
  setIndexingProgress: (progress: IndexingProgress | null) => void;
  clearConversationDocs: (conversationId: string) => Promise<void>;
  removeConversation: (conversationId: string) => Promise<void>;
  copyConversation: (fromId: string, toId: string) => Promise<void>;
  setLastRetrievedChunks: (chunks: ScoredChunk[]) => void;
  setContextWarning: (warning: string | null) => void;
  setRetrievalError: (error: string | null) => void;
  setPullingEmbeddingModel: (pulling: boolean) => void;
  setEmbeddingPullProgress: (progress: EmbeddingPullProgress | null) => void;
  setEmbeddingInstallPrompt: (prompt: EmbeddingInstallPrompt | null) => void;
  queueEmbeddingFile: (file: File) => void;
  clearEmbeddingQueue: () => void;
}

export type RagState = RagData & RagActions;
type PersistedRag = Pick<RagData, "documents" | "ragEnabled" | "embeddingModel">;

function errorDetail(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function deleteLogged(documentId: string): Promise<void> {
  try {
    await deleteChunks(documentId);
  } catch (error) {
    logger.error("Failed to delete chunks from IndexedDB", { documentId, error: errorDetail(error) });
  }
}

export const useRagStore = create<RagState>()(
  persist(
    (set, get) => ({
      documents: {},
      chunks: [],
      ragEnabled: {},
      embeddingModel: DEFAULT_EMBED_MODEL,
      isIndexing: false,
      indexingProgress: null,
      lastRetrievedChunks: [],
      contextWarning: null,
      retrievalError: null,
      pullingEmbeddingModel: false,
      embeddingPullProgress: null,
      embeddingQueuedFiles: [],
      embeddingInstallPrompt: null,
      chunksLoaded: false,

      addDocument: (conversationId, meta) => {
        const list = get().documents[conversationId] ?? [];
        set({ documents: { ...get().documents, [conversationId]: [...list.filter((doc) => doc.id !== meta.id), meta] } });
      },

      removeDocument: async (conversationId, documentId) => {
        const list = get().documents[conversationId] ?? [];
        set({
          documents: { ...get().documents, [conversationId]: list.filter((doc) => doc.id !== documentId) },
          chunks: get().chunks.filter((chunk) => chunk.documentId !== documentId),
        });
        await deleteLogged(documentId);
      },

      // Saved per document; a failed save leaves the chunks usable until reload.
      addChunks: async (chunks) => {
        set({ chunks: [...get().chunks, ...chunks] });
        const byDocument = new Map<string, DocumentChunk[]>();
        for (const chunk of chunks) {
          const list = byDocument.get(chunk.documentId) ?? [];
          list.push(chunk);
          byDocument.set(chunk.documentId, list);
        }
        for (const documentId of byDocument.keys()) {
          try {
            await saveChunks(
              documentId,
              get().chunks.filter((chunk) => chunk.documentId === documentId),
            );
          } catch (error) {
            logger.error("Failed to save chunks to IndexedDB", { documentId, error: errorDetail(error) });
          }
        }
      },

      getConversationChunks: (conversationId) => {
        const ids = new Set((get().documents[conversationId] ?? []).map((doc) => doc.id));
        return get().chunks.filter((chunk) => ids.has(chunk.documentId));
      },

      loadChunksFromDB: async (conversationId) => {
        const loaded = new Set(get().chunks.map((chunk) => chunk.documentId));
        const missing = (get().documents[conversationId] ?? []).filter((doc) => !loaded.has(doc.id));
        try {
          const found: DocumentChunk[] = [];
          for (const doc of missing) found.push(...(await loadChunks(doc.id)));
          if (found.length > 0) {
            const present = new Set(get().chunks.map((chunk) => chunk.documentId));
            set({ chunks: [...get().chunks, ...found.filter((chunk) => !present.has(chunk.documentId))] });
          }
        } catch (error) {
          logger.error("Failed to load chunks from IndexedDB", { conversationId, error: errorDetail(error) });
        } finally {
          set({ chunksLoaded: true });
        }
      },

      setRagEnabled: (conversationId, enabled) =>
        set({
          ragEnabled: { ...get().ragEnabled, [conversationId]: enabled },
          ...(enabled ? {} : { retrievalError: null }),
        }),
      setEmbeddingModel: (model) => set({ embeddingModel: model }),
      setIndexing: (indexing) => set({ isIndexing: indexing }),
      setIndexingProgress: (progress) => set({ indexingProgress: progress }),

      clearConversationDocs: async (conversationId) => {
        const ids = (get().documents[conversationId] ?? []).map((doc) => doc.id);
        const documents = { ...get().documents };
        delete documents[conversationId];
        const gone = new Set(ids);
        set({ documents, chunks: get().chunks.filter((chunk) => !gone.has(chunk.documentId)) });
        for (const id of ids) await deleteLogged(id);
      },

      removeConversation: async (conversationId) => {
        const ragEnabled = { ...get().ragEnabled };
        delete ragEnabled[conversationId];
        set({ ragEnabled });
        await get().clearConversationDocs(conversationId);
      },

      // The copy's documents get new ids and their own copies of the chunks.
      copyConversation: async (fromId, toId) => {
        const source = get().documents[fromId] ?? [];
        if (source.length === 0) return;
        const copies: DocumentMeta[] = [];
        const copiedChunks: DocumentChunk[] = [];
        for (const doc of source) {
          let chunks = get().chunks.filter((chunk) => chunk.documentId === doc.id);
          if (chunks.length === 0 && doc.chunkCount > 0) {
            try {
              chunks = await loadChunks(doc.id);
            } catch (error) {
              logger.error("Failed to read chunks for a chat copy", { documentId: doc.id, error: errorDetail(error) });
              chunks = [];
            }
          }
          const id = crypto.randomUUID();
          copies.push({ ...doc, id });
          for (const chunk of chunks) copiedChunks.push({ ...chunk, id: crypto.randomUUID(), documentId: id });
        }
        set({
          documents: { ...get().documents, [toId]: [...(get().documents[toId] ?? []), ...copies] },
          ...(get().ragEnabled[fromId] !== undefined ? { ragEnabled: { ...get().ragEnabled, [toId]: get().ragEnabled[fromId] } } : {}),
        });
        if (copiedChunks.length > 0) await get().addChunks(copiedChunks);
      },

      setLastRetrievedChunks: (chunks) => set({ lastRetrievedChunks: chunks }),
      setContextWarning: (warning) => set({ contextWarning: warning }),
      setRetrievalError: (error) => set({ retrievalError: error }),
      setPullingEmbeddingModel: (pulling) => set({ pullingEmbeddingModel: pulling }),
      setEmbeddingPullProgress: (progress) => set({ embeddingPullProgress: progress }),
      setEmbeddingInstallPrompt: (prompt) => set({ embeddingInstallPrompt: prompt }),
      queueEmbeddingFile: (file) => set({ embeddingQueuedFiles: [...get().embeddingQueuedFiles, file] }),
      clearEmbeddingQueue: () => set({ embeddingQueuedFiles: [] }),
    }),
    {
      name: RAG_STORE_KEY,
      storage: quotaStorage<PersistedRag>(),
      partialize: (state): PersistedRag => ({
        documents: state.documents,
        ragEnabled: state.ragEnabled,
        embeddingModel: state.embeddingModel,
      }),
    },
  ),
);
