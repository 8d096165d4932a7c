// Texts of the shell's banners and chips.
export const STORAGE_QUOTA_TEXT =
  "App storage limit reached, so that setting wasn't saved. This is the browser's small per-app store, not your disk space. Your chats and memories live in a separate, much larger local database and are unaffected.";
export const OFFLINE_TEXT = "Connection lost. Running work is waiting or will retry once you are back online.";
export const HIDDEN_STOPPED_TEXT =
  "Closing the window stopped background agent work so nothing kept running unseen. Send a new message to continue.";
export const STALE_DISMISS_TEXT = "Dismiss. It comes back only when a different model goes stale.";

export function staleBannerText(stale: readonly string[], pulling: number): string {
  const count = stale.length;
  const shown = stale.slice(0, 3).join(", ");
  const rest = count > 3 ? `, +${count - 3} more` : "";
  const main = `Ollama 0.20.7 rejects ${count} installed model${count === 1 ? "" : "s"}: ${shown}${rest}`;
  return pulling > 0 ? `${main} · refreshing ${pulling}/${count}` : main;
}

export function staleChipText(name: string): string {
  return `Model "${name}" has a stale manifest. Run "ollama pull ${name}" to refresh.`;
}

export type CreditsReason = "video_budget" | "trainings" | "credits";

export function creditsTitle(reason: unknown): string {
  if (reason === "video_budget") return "This month's video budget is used up";
  if (reason === "trainings") return "Top up to keep training";
  return "You're out of Velta-Cores";
}
