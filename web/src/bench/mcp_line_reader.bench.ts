// Benchmarks (not tests): `npm run bench`. A 20 MB "tools/list" answer given
// to the MCP client's line reader in 4 KiB pieces, against one JSON.parse of
// the same text: the reader keeps the unfinished line in pieces and joins it
// once, so it should cost at most about three times the parse.
import { bench, describe } from "vitest";
import { MCPExternalClient } from "../mcp/mcp_client";

const PIECE = 4096;

function toolsListAnswer(targetBytes: number): string {
  const tools: unknown[] = [];
  let size = 0;
  for (let i = 0; size < targetBytes; i++) {
    const tool = {
      name: `tool_${i}`,
      description: `Tool number ${i} does something useful with its arguments and answers text.`,
      inputSchema: { type: "object", properties: { path: { type: "string", description: "A path" }, count: { type: "number" } }, required: ["path"] },
    };
    size += JSON.stringify(tool).length + 1;
    tools.push(tool);
  }
  return JSON.stringify({ jsonrpc: "2.0", id: 2, result: { tools } });
}

const text = toolsListAnswer(20 * 1024 * 1024);
const pieces: string[] = [];
const line = text + "\n";
for (let at = 0; at < line.length; at += PIECE) pieces.push(line.slice(at, at + PIECE));

// The reader is private: reached through the instance as the process's output handler would.
type Reader = { onOutput(chunk: string): void };

describe(`MCP line reader, ${(text.length / 1024 / 1024).toFixed(0)} MB in ${pieces.length} pieces`, () => {
  bench("JSON.parse of the whole answer", () => {
    JSON.parse(text);
  });
  bench("line reader: pieces assembled and parsed", () => {
    const reader = new MCPExternalClient({ id: "bench", name: "bench", command: "npx", args: [] }) as unknown as Reader;
    for (const piece of pieces) reader.onOutput(piece);
  });
});
