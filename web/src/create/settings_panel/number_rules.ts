// How the panel's typed numbers are read: the LoRA strength field and the
// number fields for width, height and seed.

const PLAIN_DECIMAL = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)$/;

export const STRENGTH_MIN = -10;
export const STRENGTH_MAX = 10;

export function clampStrength(value: number): number {
  return Math.round(Math.min(STRENGTH_MAX, Math.max(STRENGTH_MIN, value)) * 100) / 100;
}

/** A typed strength: trimmed, the first comma read as a point; null unless a plain signed decimal. */
export function parseStrength(text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (!PLAIN_DECIMAL.test(t)) return null;
  return clampStrength(Number(t));
}

/** Arrow up and down move the strength by 0.05. */
export function stepStrength(value: number, direction: 1 | -1): number {
  return clampStrength(value + direction * 0.05);
}

/** A number field's typed text: every text that parses as a number is taken. */
export function parseTyped(text: string): number | null {
  if (!text.trim()) return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export interface FieldRange {
  min?: number;
  max?: number;
  step?: number;
}

/** On leaving a field: snapped to min + k × step (with a minimum and a step), then clamped. */
export function snapOnLeave(value: number, { min, max, step }: FieldRange): number {
  let v = value;
  if (min !== undefined && step !== undefined && step > 0) v = Number((min + Math.round((v - min) / step) * step).toFixed(10));
  if (min !== undefined) v = Math.max(min, v);
  if (max !== undefined) v = Math.min(max, v);
  return v;
}
