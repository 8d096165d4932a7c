// Number, size, time and context-size formatting shared by every view.
export function formatNumber(value: number): string {
  return value.toLocaleString("en-US");
}

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes === 0) return "0 B";
  let value = Math.abs(bytes);
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const sign = bytes < 0 ? "-" : "";
  return `${sign}${unit === 0 ? value : value.toFixed(1)} ${BYTE_UNITS[unit]}`;
}

/** Catalogue sizes are given in decimal GB: round(GB × 10^9) bytes. */
export function gbToBytes(gb: number): number {
  return Number.isFinite(gb) ? Math.round(gb * 1e9) : 0;
}

export function secondsToNanos(seconds: number): number {
  return Math.round(seconds * 1e9);
}

export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

// " (done of total, speed/s, ~time left)", or "" without a total.
export function formatDownloadProgress(done: number, total: number, bytesPerSecond?: number): string {
  if (!total) return "";
  let text = ` (${formatBytes(done)} of ${formatBytes(total)}`;
  if (bytesPerSecond && bytesPerSecond > 0) {
    const left = Math.max(0, total - done) / bytesPerSecond;
    text += `, ${formatBytes(bytesPerSecond)}/s, ~${formatDuration(left)} left`;
  }
  return `${text})`;
}

export function formatRelativeTime(timestamp: number, now: number = Date.now()): string {
  const minutes = Math.floor((now - timestamp) / 60_000);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return new Date(timestamp).toLocaleDateString();
}

export function formatContextSize(tokens: number): string {
  if (!(tokens > 0)) return "Auto";
  if (tokens < 1024) return String(tokens);
  if (tokens % 1024 === 0) return `${tokens / 1024}K`;
  return `${(tokens / 1024).toFixed(1)}K`;
}

export function countNoun(count: number, word: string, plural = `${word}s`): string {
  return `${formatNumber(count)} ${count === 1 ? word : plural}`;
}
