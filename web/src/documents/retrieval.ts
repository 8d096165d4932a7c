// Hybrid retrieval: the query's vector against every chunk's (cosine) plus
// BM25 over the chunks' words, each normalised by its best score, 0.7 and
// 0.3. Without a query vector the words alone decide.
import { embed } from "../engine";
import { bm25Scores, cosineSimilarity, normalizeByBest } from "./scoring";
import type { DocumentChunk, RetrievedContext, ScoredChunk } from "./types";

export const TOP_K = 5;
export const VECTOR_WEIGHT = 0.7;
export const KEYWORD_WEIGHT = 0.3;

export function scoreChunks(query: string, queryVector: readonly number[], chunks: readonly DocumentChunk[]): ScoredChunk[] {
  const vector = chunks.map((chunk) => (queryVector.length > 0 ? cosineSimilarity(queryVector, chunk.embedding) : 0));
  const keyword = bm25Scores(
    query,
    chunks.map((chunk) => chunk.content),
  );
  const vectorNorm = normalizeByBest(vector);
  const keywordNorm = normalizeByBest(keyword);
  const score = new Float64Array(chunks.length);
  for (let i = 0; i < chunks.length; i++) score[i] = VECTOR_WEIGHT * vectorNorm[i] + KEYWORD_WEIGHT * keywordNorm[i];
  const order = Array.from({ length: chunks.length }, (_, i) => i);
  order.sort((a, b) => score[b] - score[a] || a - b);
  return order.map((i) => {
    const chunk = chunks[i];
    return {
      id: chunk.id,
      documentId: chunk.documentId,
      content: chunk.content,
      embedding: chunk.embedding,
      index: chunk.index,
      vectorScore: vector[i],
      keywordScore: keyword[i],
      score: score[i],
    };
  });
}

export async function retrieve(
  query: string,
  chunks: readonly DocumentChunk[],
  model: string,
  topK = TOP_K,
): Promise<{ context: RetrievedContext; scoredChunks: ScoredChunk[] }> {
  let queryVector: number[] = [];
  if (chunks.length > 0) {
    try {
      [queryVector = []] = await embed([query], model);
    } catch {
      // without a query vector the keyword score alone ranks
      queryVector = [];
    }
  }
  const scoredChunks = scoreChunks(query, queryVector, chunks);
  const top = scoredChunks.slice(0, topK);
  const documentIds = [...new Set(top.map((chunk) => chunk.documentId))];
  return {
    context: { chunks: top.map(({ id, documentId, content, embedding, index }) => ({ id, documentId, content, embedding, index })), query, documentIds },
    scoredChunks,
  };
}
