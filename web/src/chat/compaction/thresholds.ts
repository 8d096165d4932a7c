// When automatic compaction starts: the share of the window a request may
// fill, and the safety margin for how sure the token count is.

export const AUTO_RULES = {
  answerRoom: 2200,
  settingMin: 0.3,
  settingMax: 0.95,
  defaultMinWindow: 32_768,
  defaultMin: 0.5,
  defaultMax: 0.85,
  minAnswerReserve: 2048,
  answerReserveShare: 0.12,
  minEffective: 0.25,
  minMessages: 8,
  cooldownMessages: 6,
} as const;

export type TokenSource = "built" | "usage" | "estimate";

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/**
 * The trigger share: the setting when between 0.3 and 0.95 (capped so that
 * 2200 tokens stay free); without it, for windows of 32768 tokens or more,
 * 1 − (2200 + max(2048, 0.12 × window)) / window held to 0.5–0.85 and
 * rounded to two decimals; smaller models get none.
 *
 * `ruleWindow` is the model's own window for the 32768 rule when `window`
 * is a send budget.
 */
export function autoCompactThreshold(setting: number | undefined, window: number, ruleWindow: number = window): number | undefined {
  if (!(window > 0)) return undefined;
  if (typeof setting === "number" && setting >= AUTO_RULES.settingMin && setting <= AUTO_RULES.settingMax) {
    const cap = clamp(1 - AUTO_RULES.answerRoom / window, AUTO_RULES.settingMin, AUTO_RULES.settingMax);
    return Math.min(setting, cap);
  }
  if (!(ruleWindow >= AUTO_RULES.defaultMinWindow)) return undefined;
  const reserve = AUTO_RULES.answerRoom + Math.max(AUTO_RULES.minAnswerReserve, AUTO_RULES.answerReserveShare * window);
  const share = clamp(1 - reserve / window, AUTO_RULES.defaultMin, AUTO_RULES.defaultMax);
  return Math.round(share * 100) / 100;
}

/** How much lower the trigger sits for a less certain count. */
export function safetyMargin(source: TokenSource, estimatedUsage: boolean, windowMeasured: boolean): number {
  const margin = source === "built" ? 0 : source === "usage" ? (estimatedUsage ? 0.08 : 0.03) : 0.12;
  return windowMeasured ? margin : Math.max(margin, 0.08);
}

export function effectiveThreshold(threshold: number, margin: number): number {
  return Math.max(AUTO_RULES.minEffective, threshold - margin);
}
