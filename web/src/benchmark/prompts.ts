// The three fixed prompts of the benchmark and how each answer is judged.

export type BenchmarkPromptId = "speed" | "reasoning" | "code";

export interface BenchmarkPrompt {
  id: BenchmarkPromptId;
  name: string;
  prompt: string;
  isCorrect: (answer: string) => boolean;
}

function integersIn(text: string): number[] {
  return (text.match(/\d+/g) ?? []).map(Number);
}

export function speedAnswerIsCorrect(answer: string): boolean {
  const numbers = new Set(integersIn(answer));
  return numbers.has(1) && numbers.has(25) && numbers.has(50);
}

// The last number must be 9; an answer in words passes only when it says
// "nine" and never "eight" (so "nine … no, eight" is wrong).
export function reasoningAnswerIsCorrect(answer: string): boolean {
  const numbers = integersIn(answer);
  if (numbers.length > 0 && numbers[numbers.length - 1] === 9) return true;
  return /\bnine\b/i.test(answer) && !/\beight\b/i.test(answer);
}

export function codeAnswerIsCorrect(answer: string): boolean {
  return /def\s+fibonacci\s*\(/i.test(answer);
}

export const BENCHMARK_PROMPTS: readonly BenchmarkPrompt[] = [
  {
    id: "speed",
    name: "Speed Test",
    prompt: "List the numbers from 1 to 50, each on a new line. Just the numbers, nothing else.",
    isCorrect: speedAnswerIsCorrect,
  },
  {
    id: "reasoning",
    name: "Reasoning",
    prompt: "A farmer has 17 sheep. All but 9 run away. How many sheep does the farmer have left? Explain your reasoning step by step.",
    isCorrect: reasoningAnswerIsCorrect,
  },
  {
    id: "code",
    name: "Code Generation",
    prompt: "Write a Python function called `fibonacci` that returns the nth Fibonacci number using dynamic programming. Include a docstring.",
    isCorrect: codeAnswerIsCorrect,
  },
];
