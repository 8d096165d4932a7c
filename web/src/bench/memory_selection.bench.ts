// Benchmark (not a test): `npm run bench`. Choosing memories for a prompt
// (candidates, keyword and semantic ranking, the block) over 2,500 and 5,000
// memories in one group, so the summary prints how many times the larger
// one costs: it should scale linearly (about 2x, at most 2.5x).
import { bench, describe } from "vitest";
import { memoryBudget } from "../memory/budget";
import { formatMemoryBlock } from "../memory/prompt_block";
import { keywordSelect, memoryCandidates, semanticRank } from "../memory/selection";
import type { MemoryEntry, MemoryType } from "../memory/types";
import { prose, QUERY, QUERY_VECTOR, seeded, vector, VOCABULARY } from "./bench_text";

const TYPES: MemoryType[] = ["user", "feedback", "project", "reference"];

function memories(count: number, seed: number): { entries: MemoryEntry[]; vectors: Map<string, number[]> } {
  const next = seeded(seed);
  const now = Date.now();
  const entries: MemoryEntry[] = [];
  const vectors = new Map<string, number[]>();
  for (let i = 0; i < count; i++) {
    const content = prose(200, seed * 10_000 + i);
    entries.push({
      id: `m${i}`,
      type: TYPES[i % 4],
      title: content.slice(0, 60),
      description: content.slice(0, 120),
      content,
      tags: [VOCABULARY[next() % VOCABULARY.length]],
      createdAt: now - (next() % 1_000_000_000),
      updatedAt: now - (next() % 1_000_000_000),
      source: "bench",
    });
    vectors.set(`m${i}`, vector(next));
  }
  return { entries, vectors };
}

const budget = memoryBudget(32_768);
const small = memories(2_500, 6);
const large = memories(5_000, 7);

function select(set: { entries: MemoryEntry[]; vectors: Map<string, number[]> }): void {
  const candidates = memoryCandidates(set.entries, budget);
  formatMemoryBlock(keywordSelect(candidates, QUERY, budget.memories), budget.tokens);
  formatMemoryBlock(semanticRank(candidates, QUERY, QUERY_VECTOR, set.vectors, budget.memories), budget.tokens);
}

describe("memory selection (keyword and semantic)", () => {
  bench("2,500 memories", () => select(small), { iterations: 10, warmupIterations: 2 });
  bench("5,000 memories", () => select(large), { iterations: 10, warmupIterations: 2 });
});
