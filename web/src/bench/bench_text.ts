// Test-only text and vectors for the document and memory benchmarks: a
// seeded generator so both sizes of a pair are made the same way.
export const VOCABULARY = Array.from({ length: 5000 }, (_, i) => `term${i.toString(36)}`);

export function seeded(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state;
  };
}

export function prose(bytes: number, seed = 1): string {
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

export function vector(next: () => number, length = 64): number[] {
  return Array.from({ length }, () => (next() % 1000) / 1000 - 0.5);
}

export const QUERY = `${VOCABULARY[7]} ${VOCABULARY[99]} ${VOCABULARY[1234]} what happened`;
export const QUERY_VECTOR = vector(seeded(5));
