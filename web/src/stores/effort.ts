// Reasoning effort levels, the rule that picks a model's level, cycling, and
// the thinking budget with its hint texts.
export const EFFORT_LEVELS = ["low", "medium", "high", "max"] as const;
export type EffortLevel = (typeof EFFORT_LEVELS)[number];
export const DEFAULT_EFFORT: EffortLevel = "high";
export const MAX_THINKING_BUDGET = 1_000_000;
export const ANTHROPIC_MIN_THINKING_BUDGET = 1024;

export function isEffortLevel(value: unknown): value is EffortLevel {
  return typeof value === "string" && (EFFORT_LEVELS as readonly string[]).includes(value);
}

const rank = (level: EffortLevel) => EFFORT_LEVELS.indexOf(level);

function ordered(levels: readonly string[]): EffortLevel[] {
  return EFFORT_LEVELS.filter((level) => levels.includes(level));
}

// The level to use for a model offering `levels`, given the wanted level and
// the model's own default.
export function effectiveEffort(levels: readonly string[] | undefined, wanted: string, modelDefault?: string): EffortLevel {
  const offered = ordered(levels ?? []);
  if (offered.length === 0) return DEFAULT_EFFORT;
  if (isEffortLevel(wanted) && offered.includes(wanted)) return wanted;
  if (!isEffortLevel(wanted)) return effectiveEffort(offered, DEFAULT_EFFORT, modelDefault);
  if (isEffortLevel(modelDefault) && offered.includes(modelDefault) && rank(modelDefault) <= rank(wanted)) return modelDefault;
  const below = offered.filter((level) => rank(level) < rank(wanted));
  return below.length ? below[below.length - 1] : offered[0];
}

// The next offered level in level order, wrapping around.
export function cycleEffort(levels: readonly string[], current: string): EffortLevel {
  const offered = ordered(levels);
  if (offered.length === 0) return DEFAULT_EFFORT;
  const at = isEffortLevel(current) ? offered.indexOf(current) : -1;
  if (at === -1) {
    const next = offered.find((level) => isEffortLevel(current) && rank(level) > rank(current));
    return next ?? offered[0];
  }
  return offered[(at + 1) % offered.length];
}

export function effortLabel(level: string): string {
  return level ? level[0].toUpperCase() + level.slice(1) : level;
}

export function normalizeThinkingBudget(value: unknown): number {
  if (typeof value !== "number" || !Number.isInteger(value)) return 0;
  return value >= 0 && value <= MAX_THINKING_BUDGET ? value : 0;
}

// The budget sent with a request, or nothing.
export function thinkingBudgetToSend(thinkingEnabled: boolean, budget: unknown): number | undefined {
  const value = normalizeThinkingBudget(budget);
  return thinkingEnabled && value > 0 ? value : undefined;
}

export type BudgetKind = "anthropic" | "engine" | "none";

export function budgetKind(provider: string, isEngineSlot: boolean): BudgetKind {
  if (provider === "anthropic") return "anthropic";
  if (provider === "openai" && isEngineSlot) return "engine";
  return "none";
}

export function thinkingBudgetHint(kind: BudgetKind, budget: number): string {
  if (kind === "none") return "Not supported by this backend.";
  if (budget === 0) {
    return kind === "anthropic"
      ? "Auto: the app picks a budget from Max tokens."
      : "Auto: follows the effort setting. Low 1024, Medium 4096, High no limit.";
  }
  if (kind === "anthropic" && budget < ANTHROPIC_MIN_THINKING_BUDGET) {
    return `Anthropic needs at least ${ANTHROPIC_MIN_THINKING_BUDGET}, so ${ANTHROPIC_MIN_THINKING_BUDGET} is sent.`;
  }
  return "Thinking stops after this many tokens.";
}
