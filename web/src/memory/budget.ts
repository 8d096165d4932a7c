// How much remembered context a prompt may carry, by the model's context
// window: the first row whose limit is not below the window.
import type { MemoryType } from "./types";

export interface MemoryBudget {
  tokens: number;
  memories: number;
  // Nothing means every type.
  types: readonly MemoryType[] | null;
}

const ROWS: Array<{ upTo: number; budget: MemoryBudget }> = [
  { upTo: 2048, budget: { tokens: 0, memories: 0, types: [] } },
  { upTo: 4096, budget: { tokens: 300, memories: 3, types: ["user", "feedback"] } },
  { upTo: 8192, budget: { tokens: 800, memories: 8, types: null } },
  { upTo: 131_072, budget: { tokens: 2000, memories: 15, types: null } },
];
const LARGER: MemoryBudget = { tokens: 4000, memories: 25, types: null };

export function memoryBudget(contextWindow: number, override?: number): MemoryBudget {
  const row = ROWS.find((candidate) => candidate.upTo >= contextWindow)?.budget ?? LARGER;
  if (typeof override === "number" && Number.isFinite(override) && override > 0) {
    const count = Math.floor(override);
    return { tokens: Math.max(row.tokens, count * 150), memories: count, types: null };
  }
  return row;
}
