// Documents for document chat: text extraction, chunking, indexing and
// hybrid retrieval, the chunk database and the document store.
export { cosineSimilarity, bm25Scores, normalizeByBest, words, BM25_K1, BM25_B } from "./scoring";
export { objectDatabase, type ObjectDatabase } from "./object_database";
export { chunkText, splitSentences, cutLongPiece, CHUNK_SIZE, CHUNK_OVERLAP } from "./chunking";
export { extractText, extractionError, fileExtension } from "./extraction";
export { indexDocument } from "./indexing";
export { retrieve, scoreChunks, TOP_K } from "./retrieval";
export { saveChunks, loadChunks, deleteChunks, exportAllChunks, importAllChunks, RAG_DB_NAME } from "./chunk_db";
export { useRagStore, RAG_STORE_KEY, type RagState, type EmbeddingInstallPrompt, type EmbeddingPullProgress, type IndexingProgress } from "./rag_store";
export type { DocumentMeta, DocumentChunk, ScoredChunk, RetrievedContext } from "./types";
