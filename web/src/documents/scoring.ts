// The two scores of hybrid retrieval: cosine similarity of vectors and BM25
// over lower-cased, whitespace-split words. Document frequencies are counted
// once per query for the whole corpus.
export const BM25_K1 = 1.2;
export const BM25_B = 0.75;
export const UNKNOWN_AVERAGE_LENGTH = 200;

// 0 for vectors of different lengths, empty ones or non-finite results.
export function cosineSimilarity(a: readonly number[], b: readonly number[]): number {
  if (a.length === 0 || a.length !== b.length) return 0;
  let dot = 0;
  let normA = 0;
  let normB = 0;
  for (let i = 0; i < a.length; i++) {
    dot += a[i] * b[i];
    normA += a[i] * a[i];
    normB += b[i] * b[i];
  }
  const result = dot / (Math.sqrt(normA) * Math.sqrt(normB));
  return Number.isFinite(result) ? result : 0;
}

export function words(text: string): string[] {
  return text.toLowerCase().split(/\s+/).filter((word) => word !== "");
}

// BM25 of every text for the query. A word's document frequency counts the
// texts that contain it anywhere; its term frequency counts exact word
// matches.
export function bm25Scores(query: string, texts: readonly string[]): number[] {
  const terms = words(query);
  const n = texts.length;
  if (terms.length === 0 || n === 0) return texts.map(() => 0);
  const lowered = texts.map((text) => text.toLowerCase());
  const tokenized = lowered.map((text) => text.split(/\s+/).filter((word) => word !== ""));
  let totalLength = 0;
  for (const tokens of tokenized) totalLength += tokens.length;
  const averageLength = totalLength > 0 ? totalLength / n : UNKNOWN_AVERAGE_LENGTH;

  const unique = [...new Set(terms)];
  const idf = new Map<string, number>();
  for (const term of unique) {
    let containing = 0;
    for (const text of lowered) if (text.includes(term)) containing++;
    idf.set(term, Math.log((n - containing + 0.5) / (containing + 0.5) + 1));
  }
  const termSet = new Set(unique);
  return tokenized.map((tokens) => {
    const frequency = new Map<string, number>();
    for (const token of tokens) if (termSet.has(token)) frequency.set(token, (frequency.get(token) ?? 0) + 1);
    if (frequency.size === 0) return 0;
    const norm = BM25_K1 * (1 - BM25_B + (BM25_B * tokens.length) / averageLength);
    let score = 0;
    for (const term of terms) {
      const tf = frequency.get(term) ?? 0;
      if (tf > 0) score += (idf.get(term)! * tf * (BM25_K1 + 1)) / (tf + norm);
    }
    return score;
  });
}

// Each score divided by the best one (at least 0.001).
export function normalizeByBest(scores: readonly number[]): number[] {
  let best = 0.001;
  for (const score of scores) if (score > best) best = score;
  return scores.map((score) => score / best);
}
