// Benchmarks (not tests): `npm run bench`. The ChatGPT converter over exports
// of 2,000 and 4,000 conversations, against one JSON.parse of the same text:
// the import should stay a small multiple of parsing, and grow linearly.
import { bench, describe } from "vitest";
import { parseChatExportText } from "../settings/chat_export/parse_text";
import { chatGptExportText } from "./chatgpt_export";

for (const count of [2_000, 4_000]) {
  const text = chatGptExportText(count);
  describe(`${count} conversations (${(text.length / 1e6).toFixed(1)} MB)`, () => {
    bench("JSON.parse only", () => void JSON.parse(text), { iterations: 10, warmupIterations: 2 });
    bench("parseChatExportText", () => void parseChatExportText(text), { iterations: 10, warmupIterations: 2 });
  });
}
