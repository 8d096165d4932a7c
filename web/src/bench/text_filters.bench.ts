// Benchmarks (not tests): `npm run bench`. The stream filters over a reply of
// 20,000 and of 40,000 deltas, against only parsing each delta's JSON line, to
// show the held-back tag buffers cost the same per delta at any length.
import { bench, describe } from "vitest";
import { LiveThinking, ThinkStreamSplitter, ToolCallStreamFilter } from "../chat/texttools";

function reply(deltas: number): string[] {
  const pieces = ["<thi", "nk>", "plan "];
  for (let i = 0; pieces.length < deltas / 2; i++) pieces.push(`step ${i} `);
  pieces.push("</th", "ink>", "Answer <tool", "_call>{}</tool_", "call>");
  for (let i = 0; pieces.length < deltas; i++) pieces.push(`word ${i} `);
  return pieces.map((content) => JSON.stringify({ choices: [{ delta: { content } }] }));
}

function filtered(lines: string[]): void {
  const splitter = new ThinkStreamSplitter();
  const tools = new ToolCallStreamFilter();
  const live = new LiveThinking();
  for (const line of lines) {
    const parts = splitter.feed(JSON.parse(line).choices[0].delta.content);
    if (parts.thinking) live.inline(parts.thinking);
    tools.feed(parts.prose);
  }
  tools.feed(splitter.flush().prose);
  tools.flush();
  live.live();
}

function parsedOnly(lines: string[]): void {
  for (const line of lines) JSON.parse(line);
}

for (const deltas of [20_000, 40_000]) {
  const lines = reply(deltas);
  describe(`${deltas} deltas`, () => {
    bench("parse only", () => parsedOnly(lines), { iterations: 20, warmupIterations: 2 });
    bench("think splitter, tool-call filter, live thinking", () => filtered(lines), {
      iterations: 20,
      warmupIterations: 2,
    });
  });
}
