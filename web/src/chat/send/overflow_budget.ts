// When a backend says the prompt does not fit its context window, the send
// retries once with a history trimmed to a budget worked out from the
// numbers the error text carries.

const OVERFLOW_PATTERNS = [
  /exceeds the available context/i,
  /exceed_context_size/i,
  /maximum context length/i,
  /prompt is too long/i,
];

const TOO_MANY_MESSAGES = /too many messages/i;

export function isContextOverflowText(text: string): boolean {
  return OVERFLOW_PATTERNS.some((pattern) => pattern.test(text));
}

export function isTooManyMessagesText(text: string): boolean {
  return TOO_MANY_MESSAGES.test(text);
}

// Each pattern captures the first number after its marker.
const WINDOW_PATTERNS = [
  /n_ctx["':=\s]*?(\d+)/i,
  /context size \((\d+) tokens\)/i,
  /maximum context length is (\d+)/i,
  /context length of only (\d+)/i,
  /tokens > (\d+)/i,
];

const PROMPT_PATTERNS = [
  /n_prompt_tokens["':=\s]*?(\d+)/i,
  /request \((\d+) tokens\)/i,
  /you requested (\d+)/i,
  /resulted in (\d+)/i,
  /too long: (\d+)/i,
];

function firstNumber(text: string, patterns: RegExp[]): number | undefined {
  for (const pattern of patterns) {
    const match = pattern.exec(text);
    if (match) {
      const value = Number(match[1]);
      if (Number.isFinite(value) && value > 0) return value;
    }
  }
  return undefined;
}

export interface OverflowNumbers {
  window?: number;
  promptTokens?: number;
}

export function parseOverflowNumbers(text: string): OverflowNumbers {
  return { window: firstNumber(text, WINDOW_PATTERNS), promptTokens: firstNumber(text, PROMPT_PATTERNS) };
}

export const MIN_RETRY_BUDGET = 1024;

// The token budget for the retry, or null when the retry is not worth it.
// `estimate` is the token estimate of the history that was sent.
export function overflowRetryBudget(estimate: number, numbers: OverflowNumbers): number | null {
  const { window, promptTokens } = numbers;
  let budget: number;
  if (window && promptTokens) budget = (window / promptTokens) * estimate * 0.85;
  else if (window) budget = estimate * Math.min(1, window / estimate) * 0.75;
  else budget = estimate * 0.6;
  budget = Math.floor(Math.min(budget, estimate * 0.9));
  return budget < MIN_RETRY_BUDGET ? null : budget;
}
