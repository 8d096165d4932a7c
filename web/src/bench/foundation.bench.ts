// Benchmarks (not tests): `npm run bench`. The own SHA-256 against WebCrypto
// on the same 64 MiB buffer, and the store backup's snapshot pass on a 20 MB
// "chat-conversations" text against one JSON.parse of it.
import { bench, describe } from "vitest";
import { platformSha256Hex, Sha256 } from "../attachments/sha256";
import { blankSecrets } from "../stores/secret_fields";

const MiB = 1024 * 1024;
const buffer = new Uint8Array(64 * MiB);
for (let i = 0; i < buffer.length; i += 4096) buffer[i] = i & 0xff;

describe("SHA-256 over 64 MiB", () => {
  bench("own, in 4 MiB slices", () => {
    const hash = new Sha256();
    for (let at = 0; at < buffer.length; at += 4 * MiB) hash.update(buffer.subarray(at, at + 4 * MiB));
    hash.hex();
  }, { iterations: 3, warmupIterations: 1 });
  bench("WebCrypto", async () => {
    await platformSha256Hex(buffer);
  }, { iterations: 3, warmupIterations: 1 });
});

const conversations = JSON.stringify({
  state: {
    conversations: Array.from({ length: 2000 }, (_, i) => ({
      id: `c${i}`,
      updatedAt: i,
      messages: Array.from({ length: 10 }, (_, j) => ({ id: `m${j}`, role: "user", content: "x".repeat(960) })),
    })),
  },
  version: 0,
});
const previous = JSON.stringify(JSON.parse(conversations)); // an equal text in its own memory

describe("backup pass on a 20 MB chat-conversations text", () => {
  bench("secret-field pass and changed test", () => {
    const text = blankSecrets("chat-conversations", conversations);
    if (text !== previous) throw new Error("unexpected change");
  });
  bench("one JSON.parse", () => {
    JSON.parse(conversations);
  });
});
