// Retry back-off and the first-reply limit shared by the chat clients.
export const FIRST_REPLY_TIMEOUT_CODE = "first_reply_timeout";

export function backoffDelayMs(attempt: number, base = 1500, cap = 60000): number {
  const k = typeof attempt === "number" && Number.isFinite(attempt) && attempt > 0 ? Math.trunc(attempt) : 0;
  if (k === 0) return base;
  return Math.min(cap, base * 2 ** Math.min(k, 20));
}

export function clampFirstReplySeconds(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 600;
  const whole = Math.trunc(value);
  if (whole <= 0) return 0;
  return Math.min(86400, Math.max(30, whole));
}

export function firstReplyTimeoutMs(settings: { chatFirstReplyTimeoutSeconds?: unknown } | null | undefined): number {
  const raw = settings && "chatFirstReplyTimeoutSeconds" in settings ? settings.chatFirstReplyTimeoutSeconds : 600;
  return clampFirstReplySeconds(raw) * 1000;
}
