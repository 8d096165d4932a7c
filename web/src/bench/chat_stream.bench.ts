// Benchmarks (not tests): `npm run bench`. A recorded reply of 20,000 and of
// 40,000 deltas, as SSE and as NDJSON, through the clients' chatStream with
// the think splitter and the tool-call filter, against only decoding the same
// pieces and parsing each line as JSON, to show the readers keep no growing
// buffers (twice the reply should cost about twice the time).
import { bench, describe } from "vitest";
import { OllamaClient } from "../chat/clients/ollama";
import { OpenAICompatibleClient } from "../chat/clients/openai";
import { setClientHooks } from "../chat/clients/hooks";
import { ThinkStreamSplitter, ToolCallStreamFilter } from "../chat/texttools";
import type { ChatClient } from "../chat/clients/types";

const encoder = new TextEncoder();
const CHUNK_BYTES = 1400;

function contents(deltas: number): string[] {
  const pieces = ["<thi", "nk>", "plan "];
  for (let i = 0; pieces.length < deltas / 2; i++) pieces.push(`step ${i} `);
  pieces.push("</th", "ink>", "Answer <tool", "_call>{}</tool_", "call>");
  for (let i = 0; pieces.length < deltas; i++) pieces.push(`word ${i} `);
  return pieces;
}

// The answer's bytes cut into network-sized chunks, regardless of line ends.
function chunked(text: string): Uint8Array[] {
  const bytes = encoder.encode(text);
  const out: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += CHUNK_BYTES) out.push(bytes.subarray(at, at + CHUNK_BYTES));
  return out;
}

function sseReply(deltas: number): Uint8Array[] {
  const lines = contents(deltas).map((content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`);
  return chunked(lines.join("") + "data: [DONE]\n\n");
}

function ndjsonReply(deltas: number): Uint8Array[] {
  const lines = contents(deltas).map((content) => JSON.stringify({ message: { content }, done: false }) + "\n");
  return chunked(lines.join("") + JSON.stringify({ message: { content: "" }, done: true, done_reason: "stop" }) + "\n");
}

function bodyOf(chunks: Uint8Array[]): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at < chunks.length) controller.enqueue(chunks[at++]);
      else controller.close();
    },
  });
}

let answer: Uint8Array[] = [];
globalThis.fetch = (async () => new Response(bodyOf(answer), { status: 200 })) as typeof fetch;
setClientHooks({ contextWindow: async () => null, localEffortKind: async () => "unknown", firstReplyMs: () => 0 });

async function throughClient(client: ChatClient, chunks: Uint8Array[]): Promise<void> {
  answer = chunks;
  const splitter = new ThinkStreamSplitter();
  const tools = new ToolCallStreamFilter();
  for await (const chunk of client.chatStream("m", [{ role: "user", content: "hi" }])) {
    if (chunk.content) tools.feed(splitter.feed(chunk.content).prose);
  }
  tools.feed(splitter.flush().prose);
  tools.flush();
}

// Decoding and one JSON.parse per line, nothing else.
function decodeOnly(chunks: Uint8Array[], sse: boolean): void {
  const decoder = new TextDecoder();
  let text = "";
  for (const chunk of chunks) text += decoder.decode(chunk, { stream: true });
  for (const line of text.split("\n")) {
    const data = sse ? (line.startsWith("data: ") ? line.slice(6) : "") : line;
    if (data && data !== "[DONE]") JSON.parse(data);
  }
}

const openai = new OpenAICompatibleClient({ provider: "openai", providerId: "openai:bench", entryId: "bench", name: "Bench", baseUrl: "https://api.openai.com/v1", isLocal: false });
const ollama = new OllamaClient({ baseUrl: () => "https://ollama.example.test" });

for (const deltas of [20_000, 40_000]) {
  const sse = sseReply(deltas);
  const ndjson = ndjsonReply(deltas);
  describe(`SSE, ${deltas} deltas`, () => {
    bench("decode and parse only", () => decodeOnly(sse, true), { iterations: 10, warmupIterations: 2 });
    bench("OpenAI-compatible chatStream with filters", () => throughClient(openai, sse), { iterations: 10, warmupIterations: 2 });
  });
  describe(`NDJSON, ${deltas} deltas`, () => {
    bench("decode and parse only", () => decodeOnly(ndjson, false), { iterations: 10, warmupIterations: 2 });
    bench("Ollama chatStream with filters", () => throughClient(ollama, ndjson), { iterations: 10, warmupIterations: 2 });
  });
}
