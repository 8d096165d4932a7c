import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { sse, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { AnthropicClient, anthropicThinkingBudget, toAnthropicMessages } from "./anthropic";
import { ProviderError } from "../../errors/provider_errors";
import type { ChatMessage, StreamChunk } from "./types";

const ROUTE = "/v1/messages";
const ev = (type: string, data: Record<string, unknown>) => sse({ type, ...data }, type);
const toolStream = [
  ev("message_start", { message: { usage: { input_tokens: 25 } } }),
  ev("content_block_start", { index: 0, content_block: { type: "thinking", thinking: "" } }),
  ev("content_block_delta", { index: 0, delta: { type: "thinking_delta", thinking: "Plan." } }),
  ev("content_block_start", { index: 1, content_block: { type: "text", text: "" } }),
  ev("content_block_delta", { index: 1, delta: { type: "text_delta", text: "Checking" } }),
  ev("content_block_start", { index: 2, content_block: { type: "tool_use", id: "toolu_1", name: "get_weather", input: {} } }),
  ev("content_block_delta", { index: 2, delta: { type: "input_json_delta", partial_json: '{"city": "Pa' } }),
  ev("content_block_delta", { index: 2, delta: { type: "input_json_delta", partial_json: 'ris"}' } }),
  ev("message_delta", { delta: { stop_reason: "tool_use" }, usage: { output_tokens: 40 } }),
  ev("message_stop", {}),
];

const CASES: Record<string, unknown> = {
  tools: { [ROUTE]: { steps: [{ pieces: toolStream }] } },
  length: { [ROUTE]: { steps: [{ pieces: [ev("content_block_delta", { index: 0, delta: { type: "text_delta", text: "a" } }), ev("message_delta", { delta: { stop_reason: "max_tokens" } })] }] } },
  overloaded: { [ROUTE]: { steps: [{ pieces: [ev("error", { error: { type: "overloaded_error", message: "Overloaded" } })] }] } },
  "odd-error": { [ROUTE]: { steps: [{ pieces: [ev("error", { error: { type: "weird_error" } })] }] } },
  "529": { [ROUTE]: { steps: [{ status: 529, json: { type: "error", error: { type: "overloaded_error", message: "Overloaded" } } }] } },
  "401": { [ROUTE]: { steps: [{ status: 401, json: { type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } } }] } },
  thinking: { [ROUTE]: { refuse: ["thinking"], steps: [{ pieces: [ev("message_stop", {})] }] } },
  cut: { [ROUTE]: { steps: [{ pieces: [ev("content_block_delta", { index: 0, delta: { type: "text_delta", text: "par" } })] }] } },
  blocks: {
    [ROUTE]: {
      steps: [
        {
          json: {
            content: [
              { type: "text", text: "One " },
              { type: "tool_use", id: "toolu_9", name: "search", input: { q: "x" } },
              { type: "text", text: "two" },
            ],
            usage: { input_tokens: 3, output_tokens: 4 },
          },
        },
      ],
    },
  },
  ping: { [ROUTE]: { steps: [{ json: { content: [] } }] } },
  "ping-denied": { [ROUTE]: { steps: [{ status: 403, json: {} }] } },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("anthropic/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});
afterEach(() => {
  resetBridgeForTests();
});

const client = (caseName: string, apiKey = "sk-ant-test") => new AnthropicClient({ baseUrl: server.base(caseName), apiKey });
const hi: ChatMessage[] = [{ role: "user", content: "hi" }];
async function drain(stream: AsyncGenerator<StreamChunk>): Promise<StreamChunk[]> {
  const chunks: StreamChunk[] = [];
  for await (const chunk of stream) chunks.push(chunk);
  return chunks;
}
const requests = async (caseName: string) => (await server.requests(caseName)).filter((r) => r.event === "request");

describe("Anthropic stream", () => {
  it("reads thinking, text and a tool call whose input arrives across events", async () => {
    const chunks = await drain(client("tools").chatStream("claude-sonnet-4-20250514", hi));
    expect(chunks).toEqual([
      { thinking: "Plan." },
      { content: "Checking" },
      { toolProgress: { name: "get_weather", argsChars: 0 } },
      { toolProgress: { name: "get_weather", argsChars: 12 } },
      { toolProgress: { name: "get_weather", argsChars: 17 } },
      {
        done: true,
        finishReason: "tool_use",
        toolCalls: [{ id: "toolu_1", function: { name: "get_weather", arguments: { city: "Paris" } } }],
        promptEvalCount: 25,
        evalCount: 40,
      },
    ]);
    const [request] = await requests("tools");
    expect(request.route).toBe("/v1/messages");
    expect(request.headers).toMatchObject({
      "x-api-key": "sk-ant-test",
      "anthropic-version": "2023-06-01",
      "anthropic-dangerous-direct-browser-access": "true",
      "content-type": "application/json",
    });
  });

  it.each([
    ["length", "length"],
    ["cut", "disconnect"],
  ])("%s ends with %s", async (caseName, reason) => {
    const chunks = await drain(client(caseName).chatStream("m", hi));
    expect(chunks[chunks.length - 1]).toMatchObject({ done: true, finishReason: reason });
  });

  it.each([
    ["overloaded", "Overloaded", "overloaded", 529],
    ["odd-error", "Anthropic stream error (weird_error)", "network", 500],
    ["529", "Anthropic API is overloaded. Try again in a few seconds.", "overloaded", 529],
    ["401", "Invalid Anthropic API key. Check Settings > Providers.", "auth", 401],
  ])("%s fails with its sentence, code and status", async (caseName, message, code, status) => {
    const error = await drain(client(caseName).chatStream("m", hi)).catch((e) => e);
    expect(error).toBeInstanceOf(ProviderError);
    expect([error.message, error.code, error.status]).toEqual([message, code, status]);
  });

  it("a 400 to thinking is answered by one resend without it", async () => {
    await drain(client("thinking").chatStream("m", hi, { thinking: true, temperature: 0.3 }));
    const bodies = (await requests("thinking")).map((r) => r.body as Record<string, unknown>);
    expect(bodies).toHaveLength(2);
    expect(bodies[0]).toMatchObject({ thinking: { type: "enabled", budget_tokens: 2048 }, max_tokens: 4096 });
    expect(bodies[0]).not.toHaveProperty("temperature");
    expect(bodies[1]).not.toHaveProperty("thinking");
    expect(bodies[1]).toMatchObject({ temperature: 0.3, max_tokens: 4096 });
  });
});

describe("Anthropic requests", () => {
  it("chatWithTools joins text blocks and reads tool_use blocks", async () => {
    expect(await client("blocks").chatWithTools("m", hi, [])).toEqual({
      content: "One two",
      thinking: undefined,
      toolCalls: [{ id: "toolu_9", function: { name: "search", arguments: { q: "x" } } }],
      promptEvalCount: 3,
      evalCount: 4,
    });
  });

  it.each([
    ["ping", "sk-ant", true],
    ["ping-denied", "sk-ant", false],
    ["ping", "", false],
  ])("checkConnection on %s with key %j → %s", async (caseName, key, expected) => {
    const before = (await requests(caseName)).length;
    expect(await client(caseName, key).checkConnection()).toBe(expected);
    const sent = (await requests(caseName)).slice(before);
    if (key) expect(sent.map((r) => r.body)).toEqual([{ model: "claude-haiku-4-5-20251001", max_tokens: 1, messages: [{ role: "user", content: "hi" }] }]);
    else expect(sent).toEqual([]);
  });

  it("the messages URL follows the base", () => {
    expect(new AnthropicClient({ baseUrl: "https://api.example.test/v1/" }).messagesUrl()).toBe("https://api.example.test/v1/messages");
    expect(new AnthropicClient({ baseUrl: "https://api.example.test" }).messagesUrl()).toBe("https://api.example.test/v1/messages");
  });
});

describe("Anthropic request body", () => {
  it("converts roles and marks the three cache points", () => {
    const messages: ChatMessage[] = [
      { role: "system", content: "be brief" },
      { role: "assistant", content: "Hello." },
      { role: "user", content: "look", images: [{ data: "aGk=", mimeType: "image/png" }] },
      { role: "assistant", content: "Calling.", tool_calls: [{ function: { name: "lookup", arguments: { id: 1 } } }] },
      { role: "tool", content: "found", tool_call_id: "toolu_a" },
      { role: "user", content: "thanks" },
      { role: "system", content: "and polite" },
    ];
    const body = new AnthropicClient({ baseUrl: "http://x" }).buildBody(
      "m",
      messages,
      { maxTokens: 20_000, thinking: true, topK: 5 },
      [
        { type: "function", function: { name: "a", description: "A", parameters: { type: "object" } } },
        { type: "function", function: { name: "b" } },
      ],
      true,
      true,
    );
    expect(body.system).toEqual([{ type: "text", text: "be brief\n\nand polite", cache_control: { type: "ephemeral" } }]);
    const list = body.messages as Array<{ role: string; content: unknown }>;
    expect(list.map((m) => m.role)).toEqual(["user", "assistant", "user", "assistant", "user"]);
    expect(list[0].content).toBe("Continue.");
    expect(list[2].content).toEqual([{ type: "image", source: { type: "base64", media_type: "image/png", data: "aGk=" } }, { type: "text", text: "look" }]);
    const calls = list[3].content as Array<Record<string, unknown>>;
    expect(calls[0]).toEqual({ type: "text", text: "Calling." });
    expect(calls[1]).toMatchObject({ type: "tool_use", name: "lookup", input: { id: 1 }, cache_control: { type: "ephemeral" } });
    expect(String(calls[1].id)).toMatch(/^toolu_[0-9a-z]{9}$/);
    expect(list[4].content).toEqual([{ type: "tool_result", tool_use_id: "toolu_a", content: "found" }, { type: "text", text: "thanks" }]);
    expect(body.tools).toEqual([
      { name: "a", description: "A", input_schema: { type: "object" } },
      { name: "b", description: "", input_schema: { type: "object", properties: {} }, cache_control: { type: "ephemeral" } },
    ]);
    expect(body).toMatchObject({ thinking: { type: "enabled", budget_tokens: 5000 }, max_tokens: 20_000 });
    expect(body).not.toHaveProperty("top_k");
  });

  it.each([
    [4096, undefined, 2048],
    [1000, undefined, 1024],
    [64_000, undefined, 5000],
    [4096, 500, 1024],
    [4096, 30_000, 30_000],
  ])("max_tokens %i with budget %s thinks for %i", (maxTokens, budget, expected) => {
    expect(anthropicThinkingBudget(maxTokens, budget)).toBe(expected);
  });

  it("raises the answer length above the thinking budget", () => {
    const body = new AnthropicClient({ baseUrl: "http://x" }).buildBody("m", [{ role: "user", content: "q" }], { thinking: true, thinkingBudget: 8000 }, undefined, true, true);
    expect(body.max_tokens).toBe(10_048);
  });

  it("merges consecutive turns of one role", () => {
    const { messages } = toAnthropicMessages([
      { role: "user", content: "a" },
      { role: "user", content: "b" },
      { role: "tool", content: "r", tool_call_id: "t" },
    ]);
    expect(messages).toEqual([{ role: "user", content: [{ type: "text", text: "a\n\nb" }, { type: "tool_result", tool_use_id: "t", content: "r" }] }]);
  });
});
