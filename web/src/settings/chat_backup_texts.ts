// What "Chat Backup" tells the user after an export or an import.
import { exportMissingNote, type AllChatsOutcome } from "../app/export/export_conversation";

const plural = (count: number) => (count === 1 ? "" : "s");

export const NO_CHATS_TEXT = "No chats to export yet.";
export const UNREADABLE_FILE_TEXT = "Could not read that file.";

/** null when there is nothing to say (the save dialog was cancelled). */
export function exportOutcomeText(outcome: AllChatsOutcome): { text: string; error: boolean } | null {
  const { count } = outcome;
  switch (outcome.status) {
    case "saved":
      return { text: `Saved ${count} chat${plural(count)} to ${outcome.path}.${exportMissingNote(outcome.missing)}`, error: false };
    case "downloaded":
      return { text: `Downloaded ${count} chat${plural(count)} as JSON.`, error: false };
    case "error":
      return { text: outcome.error || "Could not export chats.", error: true };
    default:
      return null;
  }
}

export function importOutcomeText(added: number, skipped: number): string {
  if (added === 0) {
    const all = skipped;
    return `Nothing new, all ${all} chat${plural(all)} were already here.`;
  }
  return `Imported ${added} chat${plural(added)}${skipped > 0 ? `, skipped ${skipped} already present` : ""}.`;
}
