// Importing the chosen conversations: made into chats in batches of 100 with
// pauses that keep the page answering, then merged into the chat store at
// once and written out.
import type { Conversation } from "../chat/store/types";
import type { ImportedConversation } from "./chat_export/types";
import { chatFromExport, chatsById, classifyImport, type ImportTally } from "./chat_import_plan";

export const IMPORT_BATCH = 100;

export interface ImportTarget {
  chats(): readonly Conversation[];
  merge(list: Conversation[]): { added: number; skipped: number };
  flush(): Promise<void>;
  model(): string;
  now(): number;
  /** Lets the page handle input before the next batch. */
  pause(): Promise<void>;
}

export async function importConversationsInBatches(
  chosen: readonly ImportedConversation[],
  target: ImportTarget,
  onProgress: (done: number, total: number) => void,
): Promise<ImportTally> {
  const tally: ImportTally = { imported: 0, separate: 0, skipped: 0 };
  const made = new Set<string>();
  // The chats as they were when the import began: rebuilding this per batch
  // made large imports quadratic. Repeats within the run are caught by `made`.
  const known = chatsById(target.chats());
  const prepared: Conversation[] = [];
  let separate = 0;
  for (let start = 0; start < chosen.length; start += IMPORT_BATCH) {
    for (const conversation of chosen.slice(start, start + IMPORT_BATCH)) {
      const kind = classifyImport(conversation, known);
      if (kind === "present") {
        tally.skipped += 1;
        continue;
      }
      const chat = chatFromExport(conversation, kind, target.model(), target.now());
      if (made.has(chat.id)) {
        tally.skipped += 1;
        continue;
      }
      made.add(chat.id);
      prepared.push(chat);
      if (kind === "continued") separate += 1;
    }
    onProgress(Math.min(start + IMPORT_BATCH, chosen.length), chosen.length);
    await target.pause();
  }
  // One merge, so the whole chat list is sorted and written once rather than
  // once per batch. A crash before it stores none of this import's chats and
  // nothing else is held back; running the import again brings them all.
  if (prepared.length > 0) {
    const merged = target.merge(prepared);
    tally.imported += merged.added;
    tally.skipped += merged.skipped;
    tally.separate += separate;
  }
  await target.flush();
  return tally;
}
