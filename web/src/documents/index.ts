// Documents for document chat: text extraction, chunking, indexing and
// hybrid retrieval, the chunk database and the document store.
export { cosineSimilarity, bm25Scores, normalizeByBest, words, BM25_K1, BM25_B } from "./scoring";
export { objectDatabase, type ObjectDatabase } from "./object_database";
