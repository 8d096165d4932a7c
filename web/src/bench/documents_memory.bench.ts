// Benchmarks (not tests): `npm run bench`. Document chunking on 5 MB and
// 10 MB of text, hybrid retrieval over 10,000 and 20,000 chunks, and memory
// selection over 2,500 and 5,000 memories, each pair in one group so the
// summary prints how many times the larger one costs: all three should
// scale linearly (about 2x, at most 2.5x).
import { bench, describe } from "vitest";
import { chunkText } from "../documents/chunking";
import { scoreChunks } from "../documents/retrieval";
import type { DocumentChunk } from "../documents/types";
import { memoryBudget } from "../memory/budget";
import { formatMemoryBlock } from "../memory/prompt_block";
import { keywordSelect, memoryCandidates, semanticRank } from "../memory/selection";
import type { MemoryEntry, MemoryType } from "../memory/types";

const VOCABULARY = Array.from({ length: 5000 }, (_, i) => `term${i.toString(36)}`);

function seeded(seed: number) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) & 0x7fffffff;
    return state;
  };
}

function prose(bytes: number, seed = 1): string {
  const next = seeded(seed);
  const parts: string[] = [];
  let size = 0;
  while (size < bytes) {
    const words = 6 + (next() % 20);
    const sentence: string[] = [];
    for (let i = 0; i < words; i++) sentence.push(VOCABULARY[next() % VOCABULARY.length]);
    const text = sentence.join(" ") + (next() % 3 === 0 ? "!" : ".");
    parts.push(text);
    size += text.length + 1;
  }
  return parts.join(" ");
}

const MB = 1024 * 1024;
const fiveMb = prose(5 * MB);
const tenMb = prose(10 * MB, 2);

describe("chunking", () => {
  bench("5 MB", () => void chunkText(fiveMb), { iterations: 5, warmupIterations: 1 });
  bench("10 MB", () => void chunkText(tenMb), { iterations: 5, warmupIterations: 1 });
});

function vector(next: () => number): number[] {
  return Array.from({ length: 64 }, () => (next() % 1000) / 1000 - 0.5);
}

function chunks(count: number, seed: number): DocumentChunk[] {
  const next = seeded(seed);
  const pieces = chunkText(prose(count * 520, seed)).slice(0, count);
  return pieces.map((content, index) => ({ id: `c${index}`, documentId: `d${index % 40}`, content, embedding: vector(next), index }));
}

const tenThousand = chunks(10_000, 3);
const twentyThousand = chunks(20_000, 4);
const query = `${VOCABULARY[7]} ${VOCABULARY[99]} ${VOCABULARY[1234]} what happened`;
const queryVector = vector(seeded(5));

describe("retrieval", () => {
  bench("10,000 chunks", () => void scoreChunks(query, queryVector, tenThousand).slice(0, 5), { iterations: 5, warmupIterations: 1 });
  bench("20,000 chunks", () => void scoreChunks(query, queryVector, twentyThousand).slice(0, 5), { iterations: 5, warmupIterations: 1 });
});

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
  formatMemoryBlock(keywordSelect(candidates, query, budget.memories), budget.tokens);
  formatMemoryBlock(semanticRank(candidates, query, queryVector, set.vectors, budget.memories), budget.tokens);
}

describe("memory selection (keyword and semantic)", () => {
  bench("2,500 memories", () => select(small), { iterations: 10, warmupIterations: 2 });
  bench("5,000 memories", () => select(large), { iterations: 10, warmupIterations: 2 });
});
