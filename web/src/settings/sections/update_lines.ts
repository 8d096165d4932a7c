// The texts of the "Updates" section that depend on the updater's state.
import type { UpdaterState } from "../../update/updater_store";

/** Whether `candidate` is a later version than `current` ("3.0.12" after "3.0.11"; a leading "v" is ignored). */
export function isNewerVersion(candidate: string | null | undefined, current: string): boolean {
  if (!candidate) return false;
  const parts = (version: string) => version.replace(/^v/i, "").split(/[.+-]/).map((part) => Number.parseInt(part, 10) || 0);
  const a = parts(candidate);
  const b = parts(current);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const diff = (a[i] ?? 0) - (b[i] ?? 0);
    if (diff !== 0) return diff > 0;
  }
  return false;
}

function plural(count: number, unit: string): string {
  return `${count} ${unit}${count === 1 ? "" : "s"}`;
}

/** "Last checked just now" under a minute, else "Last checked 5 minutes ago" and so on. */
export function lastCheckedText(checkedAt: number, now: number): string {
  const minutes = Math.floor(Math.max(0, now - checkedAt) / 60_000);
  if (minutes < 1) return "Last checked just now";
  if (minutes < 60) return `Last checked ${plural(minutes, "minute")} ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `Last checked ${plural(hours, "hour")} ago`;
  return `Last checked ${plural(Math.floor(hours / 24), "day")} ago`;
}

type StatusFacts = Pick<UpdaterState, "noBuildForPlatform" | "lastCheckFailed" | "lastChecked"> & Partial<Pick<UpdaterState, "noUpdateFeed">>;

export const NO_FEED_LINE = "This build does not check for updates: it was made without an update server.";

/** The one line shown when no newer version is on offer. */
export function noUpdateLine(state: StatusFacts, now: number): { text: string; checked?: string } {
  if (state.noUpdateFeed) return { text: NO_FEED_LINE };
  if (state.noBuildForPlatform) return { text: "No update for this Mac yet." };
  if (state.lastCheckFailed) return { text: "Could not check for updates. Check your connection and try again." };
  if (state.lastChecked !== null) return { text: "You are on the latest version.", checked: lastCheckedText(state.lastChecked, now) };
  return { text: "Not checked yet." };
}

/** The action button's label for a download status inside the desktop shell; nothing while downloading. */
export function updateButtonLabel(status: UpdaterState["downloadStatus"]): string | null {
  switch (status) {
    case "idle":
      return "Download Update";
    case "downloading":
      return null;
    case "downloaded":
      return "Restart Now";
    case "installing":
      return "Installing...";
    default:
      return "Retry";
  }
}
