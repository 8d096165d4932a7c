// Benchmark (not a test): `npm run bench`. Chunking 5 MB and 10 MB of prose
// in one group, so the summary prints how many times the larger one costs:
// it should scale linearly (about 2x, at most 2.5x).
import { bench, describe } from "vitest";
import { chunkText } from "../documents/chunking";
import { prose } from "./bench_text";

const MB = 1024 * 1024;
const fiveMb = prose(5 * MB);
const tenMb = prose(10 * MB, 2);

describe("chunking", () => {
  bench("5 MB", () => void chunkText(fiveMb), { iterations: 5, warmupIterations: 1 });
  bench("10 MB", () => void chunkText(tenMb), { iterations: 5, warmupIterations: 1 });
});
