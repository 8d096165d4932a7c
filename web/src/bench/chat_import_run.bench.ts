// Benchmarks (not tests): `npm run bench`. The "Import" phase of the chat
// import over 2,000 and 4,000 exported conversations into an in-memory chat
// list with the store's own merge: doubling the count should about double
// the time.
import { bench, describe } from "vitest";
import { importInto } from "../chat/store/conversation_ops";
import type { Conversation } from "../chat/store/types";
import { parseChatExportText } from "../settings/chat_export/parse_text";
import { importConversationsInBatches } from "../settings/chat_import_run";
import { chatGptExportText } from "./chatgpt_export";

for (const count of [2_000, 4_000]) {
  const conversations = parseChatExportText(chatGptExportText(count)).conversations;
  describe(`importing ${count} conversations`, () => {
    bench(
      "importConversationsInBatches",
      async () => {
        let chats: Conversation[] = [];
        await importConversationsInBatches(
          conversations,
          {
            chats: () => chats,
            merge: (list) => {
              const merged = importInto(chats, list, "merge");
              chats = merged.conversations;
              return { added: merged.added, skipped: merged.skipped };
            },
            flush: async () => {},
            model: () => "model",
            now: () => 0,
            pause: async () => {},
          },
          () => {},
        );
      },
      { iterations: 5, warmupIterations: 1 },
    );
  });
}
