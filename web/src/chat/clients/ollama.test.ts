import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { notAnsweringText } from "../../bridge/local_transport";
import { startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { ProviderError } from "../../errors/provider_errors";
import { resetClientHooks, setChatBackendsGate, setClientHooks } from "./hooks";
import { OllamaClient } from "./ollama";
import type { StreamChunk } from "./types";

const line = (value: unknown) => JSON.stringify(value) + "\n";
const CHAT = "/api/chat";
const reply = [
  line({ message: { role: "assistant", content: "", thinking: "let me see" }, done: false }),
  "not json at all\n",
  line({ message: { role: "assistant", content: "Hi" }, done: false }),
  line({ message: { role: "assistant", content: "", tool_calls: [{ function: { name: "web_search", arguments: '{"q":"x"}' } }] }, done: false }),
  // The last line arrives without a newline.
  JSON.stringify({ message: { role: "assistant", content: "" }, done: true, done_reason: "stop", eval_count: 9, prompt_eval_count: 4, eval_duration: 250_000_000 }),
];

const CASES: Record<string, unknown> = {
  stream: { [CHAT]: { steps: [{ pieces: reply, type: "application/x-ndjson" }] } },
  think: { [CHAT]: { refuse: ["think"], steps: [{ pieces: reply, type: "application/x-ndjson" }] } },
  "think-twice": { [CHAT]: { steps: [{ status: 400, json: { error: "bad request" } }, { status: 400, json: { error: "still bad" } }] } },
  "error-line": { [CHAT]: { steps: [{ pieces: [line({ message: { content: "a" } }), line({ error: "model crashed" })], type: "application/x-ndjson" }] } },
  cut: { [CHAT]: { steps: [{ pieces: [line({ message: { content: "partial" }, done: false })], type: "application/x-ndjson" }] } },
  stall: { [CHAT]: { steps: [{ pieces: [line({ message: { content: "first" }, done: false })], then: "stall" }] } },
  blob: { [CHAT]: { steps: [{ status: 500, json: { error: "unable to load model: /home/u/.ollama/models/blobs/sha256-9f8e7d" } }] } },
  stale: { [CHAT]: { steps: [{ status: 400, json: { error: '"llama2" does not support chat' } }] } },
  tools: {
    [CHAT]: {
      steps: [
        { json: { message: { content: "", tool_calls: [{ function: { name: "file_read", arguments: { path: "a" } } }] }, prompt_eval_count: 3, eval_count: 2 } },
        { json: { message: { content: 'I will call {"name": "web_search", "arguments": {"q": "weather"}} now' } } },
      ],
    },
  },
  models: {
    "/api/tags": { steps: [{ json: { models: [{ name: "qwen3:8b", capabilities: ["completion", "tools"] }, { name: "llava:7b" }] } }] },
    "/api/show": { steps: [{ json: { model_info: { "qwen3.context_length": 40960 } } }] },
  },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("ollama/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});
afterEach(() => {
  resetClientHooks();
  resetBridgeForTests();
});

const client = (caseName: string) => new OllamaClient({ baseUrl: () => server.base(caseName) });
const hi = [{ role: "user" as const, content: "hi" }];
async function drain(stream: AsyncGenerator<StreamChunk>): Promise<StreamChunk[]> {
  const chunks: StreamChunk[] = [];
  for await (const chunk of stream) chunks.push(chunk);
  return chunks;
}
const bodies = async (caseName: string, route = CHAT) =>
  (await server.requests(caseName)).filter((r) => r.event === "request" && r.route === route).map((r) => r.body as Record<string, unknown>);

describe("Ollama stream", () => {
  it("reads NDJSON into chunks and sends the options it was given", async () => {
    setClientHooks({ ollamaWindowOption: async (_model, windowClass): Promise<Record<string, number>> => (windowClass === "chat" ? { num_ctx: 16384 } : {}) });
    const chunks = await drain(client("stream").chatStream("qwen3:8b", hi, { temperature: 0.2, maxTokens: 100, topK: 30, thinking: false, window: "chat" }));
    expect(chunks).toEqual([
      { thinking: "let me see" },
      { content: "Hi" },
      { toolCalls: [{ function: { name: "web_search", arguments: { q: "x" } } }] },
      { done: true, finishReason: "stop", evalCount: 9, promptEvalCount: 4, evalDurationMs: 250 },
    ]);
    expect((await bodies("stream"))[0]).toEqual({
      model: "qwen3:8b",
      messages: [{ role: "user", content: "hi" }],
      stream: true,
      keep_alive: "30m",
      options: { temperature: 0.2, top_k: 30, num_predict: 100, num_ctx: 16384 },
      think: false,
    });
  });

  it("a 400 on think is answered by exactly one resend without it", async () => {
    const chunks = await drain(client("think").chatStream("m", hi, { thinking: true }));
    expect(chunks[chunks.length - 1]).toMatchObject({ done: true, finishReason: "stop" });
    expect((await bodies("think")).map((b) => "think" in b)).toEqual([true, false]);
    const error = await drain(client("think-twice").chatStream("m", hi, { thinking: true })).catch((e) => e);
    expect([error.message, error.code]).toEqual(["still bad", "network"]);
    expect(await bodies("think-twice")).toHaveLength(2);
  });

  it("an error line fails the stream", async () => {
    const error = await drain(client("error-line").chatStream("m", hi)).catch((e) => e);
    expect(error).toBeInstanceOf(ProviderError);
    expect(error.message).toBe("Ollama: model crashed");
  });

  it("a close without a done line ends with a disconnect, an abort ends quietly", async () => {
    expect((await drain(client("cut").chatStream("m", hi))).map((c) => c.content ?? c.finishReason)).toEqual(["partial", "disconnect"]);
    const controller = new AbortController();
    const seen: StreamChunk[] = [];
    for await (const chunk of client("stall").chatStream("m", hi, { signal: controller.signal })) {
      seen.push(chunk);
      controller.abort();
    }
    expect(seen).toEqual([{ content: "first" }]);
    await expect.poll(async () => (await server.requests("stall")).some((r) => r.event === "closed"), { timeout: 5000 }).toBe(true);
  });

  it.each([
    ["blob", "ollama_missing_blob", 'Ollama could not load "m" , one of its on-disk blobs is missing. Open a terminal and run: ollama pull m   Then reload the model.'],
    ["stale", "ollama_stale_manifest", 'Ollama rejected "m" , its manifest is stale. Open a terminal and run: ollama pull m   Then reload the model.'],
  ])("%s answers give their own code and sentence", async (caseName, code, message) => {
    const error = await drain(client(caseName).chatStream("m", hi)).catch((e) => e);
    expect([error.code, error.message]).toEqual([code, message]);
  });

  it("Ollama not running gets the not-answering sentence", async () => {
    const closed = await startChatStandin("ollama/server.py", {});
    const base = closed.standin.url;
    await closed.stop();
    const error = await drain(new OllamaClient({ baseUrl: () => base }).chatStream("m", hi)).catch((e) => e);
    expect([error.code, error.message]).toEqual(["network", notAnsweringText("Ollama", base)]);
  });

  it("waits for the chat-backends gate and goes on when it fails", async () => {
    const order: string[] = [];
    setChatBackendsGate(async () => {
      order.push("gate");
      throw new Error("reload failed");
    });
    const chunks = await drain(client("stream").chatStream("m", hi));
    order.push("answered");
    expect(order).toEqual(["gate", "answered"]);
    expect(chunks[chunks.length - 1].done).toBe(true);
  });
});

describe("Ollama requests without streaming", () => {
  it("chatWithTools takes native calls, else calls written into the text", async () => {
    const c = client("tools");
    const tools = [{ type: "function" as const, function: { name: "file_read" } }];
    expect(await c.chatWithTools("m", hi, tools, { jsonSchema: { type: "object" } })).toEqual({
      content: "",
      thinking: undefined,
      toolCalls: [{ function: { name: "file_read", arguments: { path: "a" } } }],
      promptEvalCount: 3,
      evalCount: 2,
    });
    const second = await c.chatWithTools("m", hi, []);
    expect(second.toolCalls).toEqual([{ function: { name: "web_search", arguments: { q: "weather" } } }]);
    const [first, plain] = await bodies("tools");
    expect(first).toMatchObject({ stream: false, keep_alive: "30m", tools, format: { type: "object" } });
    expect(plain).not.toHaveProperty("tools");
  });

  it("lists models with tool support and reads the context length", async () => {
    const c = client("models");
    expect(await c.listModels()).toEqual([
      { id: "qwen3:8b", provider: "ollama", providerName: "Ollama", supportsTools: true },
      { id: "llava:7b", provider: "ollama", providerName: "Ollama", supportsTools: false },
    ]);
    expect(await c.checkConnection()).toBe(true);
    expect(await c.getContextLength("qwen3:8b")).toBe(40960);
    expect((await bodies("models", "/api/show"))[0]).toEqual({ name: "qwen3:8b" });
    expect(await client("nothing").getContextLength("x")).toBe(4096);
    await expect(client("nothing").listModels()).rejects.toMatchObject({ message: "Failed to fetch Ollama models", code: "network" });
  });
});
