// How many tokens of conversation a request may carry.
import { DEFAULT_CODEX_SEND_WINDOW } from "../../stores/settings_defaults";

export const MIN_ANSWER_RESERVE = 4096;
const CLOUD_PROVIDERS = new Set(["re-durer", "openai", "anthropic"]);

export interface SendBudgetInput {
  window: number;
  smallModelMode?: boolean;
  provider: string;
  isLocalBackend?: boolean;
  capOn?: boolean;
  modelId?: string;
  cloudSendWindowByModel?: Record<string, number>;
  codexSendWindowTokens?: number;
}

export function sendBudget(input: SendBudgetInput): number {
  let budget = input.smallModelMode
    ? Math.floor(Math.min(input.window * 0.5, 6000))
    : Math.floor(input.window * 0.8);
  if (CLOUD_PROVIDERS.has(input.provider) && !input.isLocalBackend && input.capOn) {
    const perModel = input.modelId ? input.cloudSendWindowByModel?.[input.modelId] : undefined;
    const cap = perModel && perModel > 0 ? perModel : input.codexSendWindowTokens || DEFAULT_CODEX_SEND_WINDOW;
    budget = Math.min(budget, cap);
  }
  return budget;
}

// The window left for the conversation when `reserve` tokens are kept for
// the answer: never less than 4096 and never more than the window.
export function windowAfterReserve(window: number, reserve: number): number {
  return Math.min(window, Math.max(MIN_ANSWER_RESERVE, window - reserve));
}

// With the flag on, 70 % of the window (or of the fallback); off, the fallback.
export function contextBudget(flag: boolean, window: number | undefined, fallback: number | undefined): number | undefined {
  if (!flag) return fallback;
  const base = window ?? fallback;
  return base === undefined ? undefined : Math.round(base * 0.7);
}
