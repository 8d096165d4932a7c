// Guarded access to the browser's local storage: when it is unavailable or
// throws, reads answer nothing and writes are dropped silently. Quota
// failures are the one error a caller may want to see, so `writeWebStorage`
// reports them.
export function webStorage(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readWebStorage(key: string): string | null {
  try {
    return webStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function isQuotaError(error: unknown): boolean {
  if (!error || typeof error !== "object") return false;
  const e = error as { name?: unknown; code?: unknown };
  return (
    e.name === "QuotaExceededError" ||
    e.name === "NS_ERROR_DOM_QUOTA_REACHED" ||
    e.code === 22 ||
    e.code === 1014
  );
}

// Answers true when the value landed. Throws only a quota error, and only when
// `reportQuota` is set.
export function writeWebStorage(key: string, value: string, reportQuota = false): boolean {
  const storage = webStorage();
  if (!storage) return false;
  try {
    storage.setItem(key, value);
    return true;
  } catch (error) {
    if (reportQuota && isQuotaError(error)) throw error;
    return false;
  }
}

export function removeWebStorage(key: string): void {
  try {
    webStorage()?.removeItem(key);
  } catch {
    // nothing to do
  }
}
