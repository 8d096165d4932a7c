// The one line a download shows while it runs or waits.
import type { DownloadEntry } from "../downloads/download_store";
import { formatBytes } from "../ui/format";

export function percentOf(entry: Pick<DownloadEntry, "progress" | "total">): number | null {
  if (!(entry.total > 0)) return null;
  return Math.min(100, Math.floor((Math.max(0, entry.progress) / entry.total) * 100));
}

export function downloadLine(entry: DownloadEntry): string {
  const percent = percentOf(entry);
  const amount = entry.total > 0 ? `${formatBytes(entry.progress)} of ${formatBytes(entry.total)} (${percent}%)` : entry.progress > 0 ? formatBytes(entry.progress) : "";
  switch (entry.status) {
    case "connecting":
      return "Connecting…";
    case "pausing":
      return "Pausing…";
    case "paused":
      return amount ? `Paused at ${amount}` : "Paused";
    case "downloading": {
      const speed = entry.speed > 0 ? `, ${formatBytes(entry.speed)}/s` : "";
      return amount ? `Downloading ${amount}${speed}` : "Downloading…";
    }
    default:
      return "";
  }
}
