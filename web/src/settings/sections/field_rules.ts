// How text typed into the number fields of the General tab becomes the value
// that is stored: unreadable text gets the field's default (or 0), and every
// value is kept inside its field's range.
import { clampFirstReplySeconds } from "../../bridge/timing";

export const MAX_THINK_BUDGET = 1_000_000;
export const CHAT_REPLY_DEFAULT_SECONDS = 600;
export const IMAGE_TIMEOUT_DEFAULT_MIN = 20;
export const VIDEO_TIMEOUT_DEFAULT_MIN = 60;
const MEDIA_TIMEOUT_RANGE = [1, 480] as const;

function readNumber(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? Number.NaN : Number(trimmed);
}

/** Max Tokens, the Ollama context window and the attached file limit: a whole number, 0 at least. */
export function wholeAtLeastZero(text: string): number {
  const value = readNumber(text);
  if (!Number.isFinite(value) || value < 0) return 0;
  return Math.trunc(value);
}

/** Think budget: not a finite number → 0, else truncated and kept between 0 and 1,000,000. */
export function thinkBudget(text: string): number {
  const value = readNumber(text);
  if (!Number.isFinite(value)) return 0;
  return Math.min(MAX_THINK_BUDGET, Math.max(0, Math.trunc(value)));
}

/** "Compact at" in percent: kept between 0 and 95; below 30 means 0 (fit the model), else a fraction. */
export function compactThreshold(text: string): number {
  const value = readNumber(text);
  if (!Number.isFinite(value)) return 0;
  const percent = Math.min(95, Math.max(0, value));
  return percent < 30 ? 0 : percent / 100;
}

export function compactPercent(threshold: unknown): number {
  return typeof threshold === "number" && Number.isFinite(threshold) ? Math.round(threshold * 100) : 0;
}

/** The chat reply time-out field: a whole number above 0 after the common rule, anything else the default. */
export function chatReplySeconds(text: string): number {
  const value = readNumber(text);
  return Number.isInteger(value) && value > 0 ? clampFirstReplySeconds(value) : CHAT_REPLY_DEFAULT_SECONDS;
}

/** An image or video time-out in minutes: read as a whole number, unreadable → the default, kept within 1–480. */
export function mediaTimeoutMinutes(text: string, fallback: number): number {
  const value = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(value)) return fallback;
  return Math.min(MEDIA_TIMEOUT_RANGE[1], Math.max(MEDIA_TIMEOUT_RANGE[0], value));
}

/** What a media time-out field shows: the stored minutes, or the default while unset. */
export function shownMediaTimeout(stored: unknown, fallback: number): number {
  return typeof stored === "number" && Number.isFinite(stored) ? stored : fallback;
}
