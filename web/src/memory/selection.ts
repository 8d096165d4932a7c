// Choosing memories for a prompt: the candidates a request may see, the
// keyword ranking and the semantic ranking (vectors, BM25 and recency).
import { bm25Scores, cosineSimilarity, normalizeByBest } from "../documents";
import type { MemoryBudget } from "./budget";
import { isOutOfDate, type MemoryEntry } from "./types";

export interface SelectionOptions {
  scope?: string;
  excludeToolResults?: boolean;
  onInjected?: (ids: string[]) => void;
}

const DAY_MS = 86_400_000;
const TOOL_RESULT = /\w+ result:/;

export function recordsToolResult(entry: Pick<MemoryEntry, "title" | "content">): boolean {
  return TOOL_RESULT.test(entry.title) || TOOL_RESULT.test(entry.content);
}

export function memoryCandidates(entries: readonly MemoryEntry[], budget: MemoryBudget, options: SelectionOptions = {}): MemoryEntry[] {
  const scope = typeof options.scope === "string" && options.scope.trim() !== "" ? options.scope : undefined;
  return entries.filter((entry) => {
    if (entry.sensitive === true || isOutOfDate(entry)) return false;
    if (entry.scope !== undefined && entry.scope !== scope) return false;
    if (options.excludeToolResults && recordsToolResult(entry)) return false;
    return budget.types === null || budget.types.includes(entry.type);
  });
}

function queryWords(query: string): string[] {
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word.length > 2);
}

// Best first, at most `limit`. Without query words every entry counts, newest first.
export function keywordSelect(candidates: readonly MemoryEntry[], query: string, limit: number, now = Date.now()): MemoryEntry[] {
  const terms = queryWords(query);
  if (terms.length === 0) return [...candidates].sort((a, b) => b.updatedAt - a.updatedAt).slice(0, limit);
  const scored: Array<{ entry: MemoryEntry; score: number }> = [];
  for (const entry of candidates) {
    const title = entry.title.toLowerCase();
    const description = entry.description.toLowerCase();
    const content = entry.content.toLowerCase();
    const tags = entry.tags.map((tag) => tag.toLowerCase());
    let score = 0;
    for (const term of terms) {
      if (title.includes(term)) score += 4;
      if (description.includes(term)) score += 3;
      if (tags.some((tag) => tag.includes(term))) score += 3;
      if (content.includes(term)) score += 1;
    }
    if (score <= 0) continue;
    const age = now - entry.updatedAt;
    if (age <= DAY_MS) score += 2;
    else if (age <= 7 * DAY_MS) score += 1;
    if (entry.type === "user" || entry.type === "feedback") score += 0.5;
    scored.push({ entry, score });
  }
  scored.sort((a, b) => b.score - a.score || b.entry.updatedAt - a.entry.updatedAt);
  return scored.slice(0, limit).map((item) => item.entry);
}

export const SEMANTIC_MIN_SIMILARITY = 0.5;
export const SEMANTIC_MIN_SCORE = 0.08;
const HALF_LIFE_MS = 14 * DAY_MS;

// Entries with a stored vector of the query's length take part through
// their similarity; the others only through their words.
export function semanticRank(
  candidates: readonly MemoryEntry[],
  query: string,
  queryVector: readonly number[],
  vectors: ReadonlyMap<string, readonly number[]>,
  limit: number,
  now = Date.now(),
): MemoryEntry[] {
  const live = candidates.filter((entry) => !isOutOfDate(entry));
  if (live.length === 0) return [];
  const similarity = live.map((entry) => {
    const vector = vectors.get(entry.id);
    return vector ? cosineSimilarity(queryVector, vector) : 0;
  });
  const keyword = bm25Scores(
    query,
    live.map((entry) => `${entry.title} ${entry.description} ${entry.content}`),
  );
  const semanticNorm = normalizeByBest(similarity);
  const keywordNorm = normalizeByBest(keyword);
  const ranked: Array<{ entry: MemoryEntry; score: number }> = [];
  live.forEach((entry, i) => {
    if (!(keyword[i] > 0) && !(similarity[i] >= SEMANTIC_MIN_SIMILARITY)) return;
    const age = Math.max(0, now - entry.updatedAt);
    const recency = Math.pow(0.5, age / HALF_LIFE_MS);
    let score = 0.6 * semanticNorm[i] + 0.25 * keywordNorm[i] + 0.15 * recency;
    if (entry.type === "user" || entry.type === "feedback") score += 0.05;
    if (score >= SEMANTIC_MIN_SCORE) ranked.push({ entry, score });
  });
  ranked.sort((a, b) => b.score - a.score);
  return ranked.slice(0, limit).map((item) => item.entry);
}
