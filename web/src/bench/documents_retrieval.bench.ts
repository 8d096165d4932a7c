// Benchmark (not a test): `npm run bench`. Hybrid scoring (cosine and BM25)
// over 10,000 and 20,000 chunks in one group, so the summary prints how many
// times the larger one costs: document frequencies are counted once per
// query, so it should scale linearly (about 2x, at most 2.5x).
import { bench, describe } from "vitest";
import { chunkText } from "../documents/chunking";
import { scoreChunks } from "../documents/retrieval";
import type { DocumentChunk } from "../documents/types";
import { prose, QUERY, QUERY_VECTOR, seeded, vector } from "./bench_text";

function chunks(count: number, seed: number): DocumentChunk[] {
  const next = seeded(seed);
  const pieces = chunkText(prose(count * 520, seed)).slice(0, count);
  return pieces.map((content, index) => ({ id: `c${index}`, documentId: `d${index % 40}`, content, embedding: vector(next), index }));
}

const tenThousand = chunks(10_000, 3);
const twentyThousand = chunks(20_000, 4);

describe("retrieval", () => {
  bench("10,000 chunks", () => void scoreChunks(QUERY, QUERY_VECTOR, tenThousand).slice(0, 5), { iterations: 5, warmupIterations: 1 });
  bench("20,000 chunks", () => void scoreChunks(QUERY, QUERY_VECTOR, twentyThousand).slice(0, 5), { iterations: 5, warmupIterations: 1 });
});
