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

// The characters JavaScript's "\s" matches.
function isSpace(code: number): boolean {
  return (
    code === 32 ||
    (code >= 9 && code <= 13) ||
    code === 160 ||
    code === 5760 ||
    (code >= 8192 && code <= 8202) ||
    code === 8232 ||
    code === 8233 ||
    code === 8239 ||
    code === 8287 ||
    code === 12288 ||
    code === 65279
  );
}

// Calls `visit` with the bounds of every whitespace-separated word. Walking
// the text instead of splitting it keeps large corpora from filling the heap
// with word lists.
function eachWord(text: string, visit: (start: number, end: number) => void): void {
  let start = -1;
  for (let i = 0; i < text.length; i++) {
    if (isSpace(text.charCodeAt(i))) {
      if (start >= 0) visit(start, i);
      start = -1;
    } else if (start < 0) start = i;
  }
  if (start >= 0) visit(start, text.length);
}

// BM25 of every text for the query. A word's document frequency counts the
// texts that contain it anywhere; its term frequency counts exact word
// matches.
export function bm25Scores(query: string, texts: readonly string[]): number[] {
  const terms = words(query);
  const n = texts.length;
  if (terms.length === 0 || n === 0) return texts.map(() => 0);
  const unique = [...new Set(terms)];
  const known = new Set(unique);
  const lengths = new Set(unique.map((term) => term.length));
  const containing = new Map<string, number>(unique.map((term) => [term, 0]));
  const wordCounts = new Array<number>(n);
  const frequencies = new Array<Map<string, number> | null>(n);
  let totalLength = 0;
  // One pass per text; its lower-cased copy is dropped right after.
  texts.forEach((text, index) => {
    const lower = text.toLowerCase();
    let count = 0;
    let frequency: Map<string, number> | null = null;
    eachWord(lower, (start, end) => {
      count++;
      if (!lengths.has(end - start)) return;
      const word = lower.slice(start, end);
      if (!known.has(word)) return;
      frequency ??= new Map();
      frequency.set(word, (frequency.get(word) ?? 0) + 1);
    });
    for (const term of unique) if (lower.includes(term)) containing.set(term, containing.get(term)! + 1);
    wordCounts[index] = count;
    frequencies[index] = frequency;
    totalLength += count;
  });
  const averageLength = totalLength > 0 ? totalLength / n : UNKNOWN_AVERAGE_LENGTH;
  const idf = new Map<string, number>();
  for (const [term, count] of containing) idf.set(term, Math.log((n - count + 0.5) / (count + 0.5) + 1));

  return frequencies.map((frequency, index) => {
    if (frequency === null) return 0;
    const norm = BM25_K1 * (1 - BM25_B + (BM25_B * wordCounts[index]) / averageLength);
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
