// One measured answer of the benchmark, as stored.

export interface BenchmarkRun {
  modelName: string;
  promptId: string;
  tokensPerSec: number;
  timeToFirstToken: number;
  totalTime: number;
  totalTokens: number;
  thinkTokens: number;
  /** The stream's own reason, or "runaway" or "timeout". */
  finishReason: string;
  correct: boolean;
  timestamp: number;
}

/** Model name → its runs, in the order they ran. */
export type BenchmarkResults = Record<string, BenchmarkRun[]>;
