// Small text helpers the executors share.

/** "0 B", else one decimal in B, KB, MB or GB. */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  let unit = 0;
  while (unit < units.length - 1 && bytes >= 1024 ** (unit + 1)) unit += 1;
  return `${(bytes / 1024 ** unit).toFixed(1)} ${units[unit]}`;
}

/** The sentence for required text arguments that are missing or blank, or nothing. */
export function missingTextArgs(tool: string, args: Record<string, unknown>, names: readonly string[]): string | null {
  const missing = names.filter((name) => typeof args[name] !== "string" || !(args[name] as string).trim());
  if (missing.length === 0) return null;
  const list = missing.map((name) => `\`${name}\``).join(" and ");
  const plural = missing.length > 1;
  return `${tool}: ${list} ${plural ? "are" : "is"} required — a non-empty string. Nothing was sent to the backend; call ${tool} again with ${plural ? "them" : "it"} set.`;
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export function positive(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : undefined;
}

/** A fresh id for a cancellable backend call. */
export function newCallId(prefix: string): string {
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}
