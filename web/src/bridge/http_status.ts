// HTTP status helpers: the status of an error, Retry-After, retry delays and
// which errors are final.
export function errorStatus(error: unknown): number {
  if (!error || typeof error !== "object") return 0;
  const e = error as { status?: unknown; statusCode?: unknown };
  if (typeof e.status === "number" && Number.isFinite(e.status)) return e.status;
  if (typeof e.statusCode === "number" && Number.isFinite(e.statusCode)) return e.statusCode;
  return 0;
}

export function parseRetryAfter(response: { headers: { get(name: string): string | null } }): number | undefined {
  const value = response.headers.get("retry-after");
  if (value == null) return undefined;
  const trimmed = value.trim();
  if (/^-?\d+(\.\d+)?$/.test(trimmed)) {
    const seconds = Number(trimmed);
    return seconds < 0 ? undefined : seconds * 1000;
  }
  const when = Date.parse(trimmed);
  if (Number.isNaN(when)) return undefined;
  return Math.max(0, when - Date.now());
}

export function retryDelayMs(error: unknown, attempt: number): number {
  const after = error && typeof error === "object" ? (error as { retryAfterMs?: unknown }).retryAfterMs : undefined;
  if (typeof after === "number" && Number.isFinite(after) && after >= 0) return Math.min(60000, Math.max(250, after));
  return 1500 * attempt;
}

const FINAL_CODES = new Set(["credits_exhausted", "signed_out", "flash_timeout", "stalled_runaway", "first_reply_timeout"]);

export function isNonRetryableError(error: unknown): boolean {
  if (!error || typeof error !== "object") return false;
  const e = error as { code?: unknown; provider?: unknown };
  if (typeof e.code === "string" && FINAL_CODES.has(e.code)) return true;
  const status = errorStatus(error);
  if (status === 429 || status === 408) return false;
  if (status === 401 && e.provider === "re-durer") return false;
  return status >= 400 && status <= 499;
}
