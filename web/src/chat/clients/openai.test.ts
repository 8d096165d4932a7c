import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetBridgeForTests } from "../../bridge/backend";
import { notAnsweringText } from "../../bridge/local_transport";
import { sse, startChatStandin, type ChatStandin } from "../../testing/chat_standins";
import { CREDITS_EXHAUSTED_EVENT, ProviderError } from "../../errors/provider_errors";
import { resetClientHooks, setClientHooks } from "./hooks";
import { OpenAICompatibleClient, resetSendLadderMemory, RUNAWAY_TEXT, type OpenAIClientConfig } from "./openai";
import type { ChatOptions, StreamChunk } from "./types";

const ROUTE = "/v1/chat/completions";
const delta = (d: Record<string, unknown>, extra: Record<string, unknown> = {}) => sse({ choices: [{ index: 0, delta: d, ...extra }] });
const ok = { pieces: [delta({ content: "ok" }), "data: [DONE]\n\n"] };
const questionMarks = Array.from({ length: 30 }, () => delta({ content: "??????????" }));

const CASES: Record<string, unknown> = {
  stream: {
    [ROUTE]: {
      steps: [
        {
          pieces: [
            delta({ reasoning_content: "hmm" }),
            delta({ content: "Hel" }),
            delta({ content: "lo" }),
            // Two calls streamed without indices: each fragment names its call by id.
            delta({ tool_calls: [{ id: "a", function: { name: "web_search", arguments: '{"q":' } }] }),
            delta({ tool_calls: [{ id: "b", function: { name: "file_read", arguments: '{"path":"x"}' } }] }),
            delta({ tool_calls: [{ id: "a", function: { arguments: '"cats"}' } }] }),
            delta({}, { finish_reason: "tool_calls" }),
            sse({ choices: [], usage: { prompt_tokens: 12, completion_tokens: 7 } }),
            "data: [DONE]\n\n",
          ],
        },
      ],
    },
  },
  indexed: {
    [ROUTE]: {
      steps: [
        {
          pieces: [
            delta({ tool_calls: [{ index: 0, function: { name: "todo", arguments: "" } }] }),
            delta({ tool_calls: [{ index: 0, function: { arguments: '{"items":' } }] }),
            delta({ tool_calls: [{ index: 0, function: { arguments: "[1]}" } }] }),
            "data: [DONE]\n\n",
          ],
        },
      ],
    },
  },
  "effort-none": { [ROUTE]: { refuse: ["reasoning_effort=none"], steps: [ok] } },
  "effort-none-2": { [ROUTE]: { refuse: ["reasoning_effort=none"], steps: [ok] } },
  kwargs: { [ROUTE]: { refuse: ["chat_template_kwargs"], steps: [ok] } },
  "stream-options": { [ROUTE]: { refuse: ["stream_options"], refuse_status: 422, steps: [ok] } },
  effort: { [ROUTE]: { refuse: ["reasoning_effort"], steps: [ok] } },
  runaway: { [ROUTE]: { steps: [{ pieces: [...questionMarks, "data: [DONE]\n\n"] }] } },
  "runaway-thinking": { [ROUTE]: { steps: [{ pieces: [...questionMarks.map((p) => p.replace('"content"', '"reasoning"')), "data: [DONE]\n\n"] }] } },
  "rate-20": { [ROUTE]: { steps: [{ status: 429, headers: { "Retry-After": "20" }, json: { error: { message: "Too many requests" } } }, ok] } },
  "busy-twice": { [ROUTE]: { steps: [{ status: 503, headers: { "Retry-After": "0" }, text: "busy" }, { status: 503, headers: { "Retry-After": "0" }, text: "busy" }, ok] } },
  credits: { [ROUTE]: { steps: [{ status: 429, headers: { "Retry-After": "0" }, json: { error: { message: "no credits", code: "credits_exhausted" } } }, ok] } },
  "no-key": { [ROUTE]: { steps: [{ status: 401, text: "" }] } },
  "no-tools": { [ROUTE]: { steps: [{ status: 400, json: { error: { message: "this model does not support tools" } } }] } },
  "context-full": {
    [ROUTE]: { steps: [{ status: 400, json: { error: { message: "the request exceeds the available context size", n_ctx: 4096, n_prompt_tokens: 5000, code: 400 } } }] },
  },
  "lm-runtime": { [ROUTE]: { steps: [{ status: 500, json: { error: "Failed to load model: No LM Runtime found for model format 'gguf'" } }] } },
  "detail-text": { [ROUTE]: { steps: [{ status: 500, json: { error: "Bad thing", detail: "x".repeat(300), code: "model_no_vision" } }] } },
  "stream-error": { [ROUTE]: { steps: [{ pieces: [delta({ content: "a" }), sse({ error: { message: "engine fell over", code: "stalled_runaway" } })] }] } },
  cut: { [ROUTE]: { steps: [{ pieces: [delta({ content: "partial" })], then: "drop" }] } },
  stall: { [ROUTE]: { steps: [{ pieces: [delta({ content: "first" })], then: "stall" }] } },
  tools: {
    [ROUTE]: {
      steps: [
        {
          json: {
            choices: [{ message: { content: "", reasoning_content: "think", tool_calls: [{ function: { name: "lookup", arguments: '{"id": 3}' } }] } }],
            usage: { prompt_tokens: 5, completion_tokens: 2 },
          },
        },
      ],
    },
  },
};

let server: ChatStandin;
beforeAll(async () => {
  server = await startChatStandin("openai/server.py", CASES);
});
afterAll(async () => {
  await server?.stop();
});
beforeEach(() => {
  // The engine commands have no backend here: the engine counts as serving every model.
  setClientHooks({ ensureEngineModel: async () => {} });
});
afterEach(() => {
  resetClientHooks();
  resetSendLadderMemory();
  resetBridgeForTests();
  vi.restoreAllMocks();
});

function client(caseName: string, extra: Partial<OpenAIClientConfig> = {}): OpenAICompatibleClient {
  return new OpenAICompatibleClient({
    provider: "openai",
    providerId: "openai",
    name: "Test Server",
    baseUrl: server.base(caseName, "/v1"),
    isLocal: true,
    ...extra,
  });
}

async function drain(stream: AsyncGenerator<StreamChunk>): Promise<StreamChunk[]> {
  const chunks: StreamChunk[] = [];
  for await (const chunk of stream) chunks.push(chunk);
  return chunks;
}

const bodies = async (caseName: string) =>
  (await server.requests(caseName)).filter((r) => r.event === "request" && r.route === ROUTE).map((r) => r.body as Record<string, unknown>);
const hi = [{ role: "user" as const, content: "hi" }];

describe("OpenAI-compatible stream", () => {
  it("yields thinking, content, progress and the calls accumulated by id with usage", async () => {
    const chunks = await drain(client("stream", { apiKey: "sk-test" }).chatStream("m", hi));
    expect(chunks.filter((c) => c.thinking).map((c) => c.thinking)).toEqual(["hmm"]);
    expect(chunks.filter((c) => c.content).map((c) => c.content).join("")).toBe("Hello");
    expect(chunks.filter((c) => c.toolProgress).map((c) => c.toolProgress)).toEqual([
      { name: "web_search", argsChars: 5 },
      { name: "file_read", argsChars: 12 },
      { name: "web_search", argsChars: 12 },
    ]);
    expect(chunks[chunks.length - 1]).toEqual({
      done: true,
      finishReason: "tool_calls",
      toolCalls: [
        { id: "a", function: { name: "web_search", arguments: { q: "cats" } } },
        { id: "b", function: { name: "file_read", arguments: { path: "x" } } },
      ],
      promptEvalCount: 12,
      evalCount: 7,
    });
    const [request] = (await server.requests("stream")).filter((r) => r.route === ROUTE);
    expect(request.headers?.authorization).toBe("Bearer sk-test");
    expect(request.body).toMatchObject({ model: "m", stream: true, stream_options: { include_usage: true } });
  });

  it("calls with an index and no id get call_<index>", async () => {
    const chunks = await drain(client("indexed").chatStream("m", hi));
    expect(chunks[chunks.length - 1]).toMatchObject({ done: true, finishReason: "stop", toolCalls: [{ id: "call_0", function: { name: "todo", arguments: { items: [1] } } }] });
  });

  it("a body that ends without [DONE] ends with a disconnect", async () => {
    const chunks = await drain(client("cut").chatStream("m", hi));
    expect(chunks.map((c) => c.content ?? c.finishReason)).toEqual(["partial", "disconnect"]);
  });

  it("an abort ends the stream quietly and the server sees the connection close", async () => {
    const controller = new AbortController();
    const seen: StreamChunk[] = [];
    for await (const chunk of client("stall").chatStream("m", hi, { signal: controller.signal })) {
      seen.push(chunk);
      controller.abort();
    }
    expect(seen).toEqual([{ content: "first" }]);
    await expect.poll(async () => (await server.requests("stall")).some((r) => r.event === "closed"), { timeout: 5000 }).toBe(true);
  });

  it("an error field fails the stream with its code", async () => {
    const failure = await drain(client("stream-error").chatStream("m", hi)).catch((e) => e);
    expect(failure).toBeInstanceOf(ProviderError);
    expect([failure.message, failure.code]).toEqual(["engine fell over", "stalled_runaway"]);
  });
});

describe("send ladder", () => {
  const off: ChatOptions = { thinking: false };
  const on: ChatOptions = { thinking: true };
  it.each([
    ["effort-none", off, [["none", true, true], ["minimal", true, true], ["minimal", true, true]]],
    ["kwargs", on, [["high", true, true], ["high", false, true], ["high", false, true]]],
    // Dropping the template arguments did not help here, so they are not remembered as refused.
    ["stream-options", on, [["high", true, true], ["high", false, true], ["high", false, false], ["high", true, true], ["high", false, true], ["high", false, false]]],
    ["effort", on, [["high", true, true], ["high", false, true], ["high", false, false], [undefined, false, false], [undefined, true, true]]],
  ] as const)("%s: each request's effort, template arguments and stream options", async (caseName, options, expected) => {
    const c = client(caseName);
    await drain(c.chatStream("m", hi, options));
    await drain(c.chatStream("m", hi, options));
    const seen = (await bodies(caseName)).map((b) => [b.reasoning_effort, "chat_template_kwargs" in b, "stream_options" in b]);
    expect(seen).toEqual(expected);
  });

  it("what was learned stays with the model and the on/off choice", async () => {
    const c = client("effort-none-2");
    await drain(c.chatStream("m", hi, { thinking: false }));
    await drain(c.chatStream("other", hi, { thinking: false }));
    expect((await bodies("effort-none-2")).map((b) => [b.model, b.reasoning_effort])).toEqual([
      ["m", "none"],
      ["m", "minimal"],
      ["other", "none"],
      ["other", "minimal"],
    ]);
  });
});

describe("runaway guard", () => {
  it.each([
    ["the managed engine, content", "runaway", true, true],
    ["the managed engine, thinking", "runaway-thinking", true, true],
    ["another server", "runaway", false, false],
  ])("%s", async (_name, caseName, managed, stops) => {
    const result = await drain(client(caseName, { managed }).chatStream("m", hi)).catch((e) => e);
    if (stops) {
      expect(result).toBeInstanceOf(ProviderError);
      expect([result.message, result.code]).toEqual([RUNAWAY_TEXT, "stalled_runaway"]);
    } else {
      expect(result[result.length - 1]).toMatchObject({ done: true, finishReason: "stop" });
    }
  });
});

describe("errors", () => {
  async function failure(caseName: string, options: ChatOptions = {}): Promise<ProviderError> {
    return drain(client(caseName).chatStream("m", hi, options)).then(
      () => {
        throw new Error("the stream did not fail");
      },
      (error) => error,
    );
  }

  it("a 429 asking for 20 s is not retried and asks to send again", async () => {
    const error = await failure("rate-20");
    expect(error.code).toBe("rate_limit");
    expect(error.message).toBe("The server is limiting requests right now. Please send your message again in about 20 seconds.");
    expect(error.retryAfterMs).toBe(20_000);
    expect(await bodies("rate-20")).toHaveLength(1);
  });

  it("503, 503, 200 takes three requests", async () => {
    const chunks = await drain(client("busy-twice").chatStream("m", hi));
    expect(chunks.map((c) => c.content ?? c.finishReason)).toEqual(["ok", "stop"]);
    expect(await bodies("busy-twice")).toHaveLength(3);
  });

  it("an out-of-credits 429 is not retried and raises the credits event", async () => {
    const events: unknown[] = [];
    const listener = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener(CREDITS_EXHAUSTED_EVENT, listener);
    const error = await failure("credits");
    window.removeEventListener(CREDITS_EXHAUSTED_EVENT, listener);
    expect(error.code).toBe("credits_exhausted");
    expect(error.message).toMatch(/^You're out of credits/);
    expect(events).toEqual([{ reason: "credits" }]);
    expect(await bodies("credits")).toHaveLength(1);
  });

  it.each([
    ["no-key", {}, "auth", "Invalid API key for Test Server. Check Settings > Providers."],
    ["no-tools", { tools: [{ type: "function", function: { name: "t" } }] }, "tools_unsupported", "this model does not support tools"],
    ["context-full", {}, "network", "the request exceeds the available context size (request (5000 tokens), context size (4096 tokens))"],
    ["detail-text", {}, "vision_unsupported", `Bad thing (${"x".repeat(200)})`],
  ] as const)("%s", async (caseName, options, code, message) => {
    const error = await failure(caseName, options as ChatOptions);
    expect([error.code, error.message]).toEqual([code, message]);
  });

  it("LM Studio without a runtime says how to install one", async () => {
    const error = await failure("lm-runtime");
    expect(error.code).toBe("lmstudio_runtime_missing");
    expect(error.message).toMatch(/^LM Studio has no inference runtime installed for GGUF models on this machine\.\n\nOpen LM Studio/);
  });

  it("a server that is not running gets the not-answering sentence, the engine its own", async () => {
    // No probing of the closed port for windows and effort forms: only the send matters here.
    setClientHooks({ contextWindow: async () => null, localEffortKind: async () => "unknown" });
    const closed = await startChatStandin("openai/server.py", {});
    const baseUrl = `${closed.standin.url}/v1`;
    await closed.stop();
    const plain = await drain(client("x", { baseUrl }).chatStream("m", hi)).catch((e) => e);
    expect([plain.code, plain.message]).toEqual(["network", notAnsweringText("Test Server", baseUrl)]);
    setClientHooks({ explainEngineTransportError: (_e, base) => `engine down at ${base}` });
    const engine = await drain(client("x", { baseUrl, managed: true }).chatStream("m", hi)).catch((e) => e);
    expect(engine.message).toBe(`engine down at ${baseUrl}`);
  }, 20_000);
});

describe("request body", () => {
  it("asks the context window for the answer length and sends the effort of the managed engine", async () => {
    setClientHooks({
      contextWindow: async () => ({ tokens: 8192, trustworthy: true }),
      applyLocalEffort: (body, kind) => {
        body.chat_template_kwargs = { ...(body.chat_template_kwargs as object), reasoning_effort: `${kind}-form` };
      },
    });
    const ensured: string[] = [];
    setClientHooks({ ensureEngineModel: async (key) => void ensured.push(key) });
    const c = client("stream", { managed: true, modelKey: (m) => `openai::${m}` });
    await drain(
      c.chatStream("m", hi, { thinking: true, thinkingBudget: 2048, effortLevels: ["low", "medium", "high"], reasoningEffort: "medium", temperature: 0.5, topK: 20, repeatPenalty: 1.1, dryMultiplier: 0.8 }),
    );
    const body = (await bodies("stream")).pop()!;
    expect(ensured).toEqual(["openai::m"]);
    expect(body).toMatchObject({
      max_tokens: 8192 - 2 - 512,
      reasoning_effort: "medium",
      thinking_budget_tokens: 2048,
      chat_template_kwargs: { enable_thinking: true, reasoning_effort: "engine-form" },
      temperature: 0.5,
      top_k: 20,
      repeat_penalty: 1.1,
      dry_multiplier: 0.8,
    });
    expect(body).not.toHaveProperty("repetition_penalty");
  });

  it("a switched-off engine fails before any request", async () => {
    setClientHooks({
      ensureEngineModel: async () => {
        throw new Error("The Velto Engine is switched off in Settings, AI Backends. Turn it back on there, or pick a model from another provider.");
      },
    });
    const before = (await bodies("indexed")).length;
    const error = await drain(client("indexed", { managed: true }).chatStream("m", hi)).catch((e) => e);
    expect(error.message).toMatch(/^The Velto Engine is switched off/);
    expect(await bodies("indexed")).toHaveLength(before);
  });

  it("chatWithTools sends the schema and reads calls, thinking and usage", async () => {
    const result = await client("tools").chatWithTools("m", hi, [{ type: "function", function: { name: "lookup" } }], { jsonSchema: { type: "object" } });
    expect(result).toEqual({ content: "", thinking: "think", toolCalls: [{ id: "call_0", function: { name: "lookup", arguments: { id: 3 } } }], promptEvalCount: 5, evalCount: 2 });
    const body = (await bodies("tools"))[0];
    expect(body).toMatchObject({ stream: false, tool_choice: "auto", response_format: { type: "json_schema", json_schema: { name: "answer", schema: { type: "object" } } } });
    expect(body).not.toHaveProperty("stream_options");
  });
});

describe("headers", () => {
  it.each([
    ["https://openrouter.ai/api/v1", true],
    ["https://api.openai.com/v1", false],
  ])("%s gets the referer and title: %s", async (baseUrl, marked) => {
    const seen: Record<string, string>[] = [];
    vi.spyOn(globalThis, "fetch").mockImplementation(async (_url, init) => {
      seen.push({ ...(init?.headers as Record<string, string>) });
      return new Response("data: [DONE]\n\n", { status: 200 });
    });
    setClientHooks({ contextWindow: async () => null });
    await drain(client("x", { baseUrl, isLocal: false, apiKey: "k" }).chatStream("m", hi));
    expect(seen[0].Authorization).toBe("Bearer k");
    expect(seen[0]["X-Title"]).toBe(marked ? "Velto AI" : undefined);
    expect(Boolean(seen[0]["HTTP-Referer"])).toBe(marked);
  });
});
