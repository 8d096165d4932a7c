import { afterEach, describe, expect, it } from "vitest";
import { resetClientHooks } from "./hooks";
import { applyImageBudget, IMAGE_LEFT_OUT_LINE, REQUEST_IMAGE_BUDGET_CHARS } from "./image_budget";
import { computeMaxTokens } from "./openai";
import { clientCacheKey, getProviderForModel, parseClientModelKey, setProviderDirectory, type ProviderRecordView } from "./registry";
import { shapeMessages } from "./shaping";
import type { ChatMessage } from "./types";

afterEach(() => {
  resetClientHooks();
  setProviderDirectory(null);
});

const user = (content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({ role: "user", content, ...extra });
const assistant = (content: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({ role: "assistant", content, ...extra });
const system = (content: string): ChatMessage => ({ role: "system", content });
const image = { data: "aGk=", mimeType: "image/png" };

describe("message shaping", () => {
  it("joins scattered system messages into one leading message", () => {
    const shaped = shapeMessages([user("hi"), system(" be brief "), assistant("ok"), system(""), system("use metric")]);
    expect(shaped.map((m) => [m.role, m.content])).toEqual([
      ["system", "be brief\n\nuse metric"],
      ["user", "hi"],
      ["assistant", "ok"],
    ]);
    const single = [system("s"), user("u")];
    expect(shapeMessages(single)).toEqual(single);
  });

  it("puts a user turn before a leading assistant and merges neighbours with their images", () => {
    const shaped = shapeMessages([system("s"), assistant("welcome"), user("a", { images: [image] }), user("b", { images: [image] })]);
    expect(shaped.map((m) => [m.role, m.content])).toEqual([
      ["system", "s"],
      ["user", "Continue."],
      ["assistant", "welcome"],
      ["user", "a\n\nb"],
    ]);
    expect(shaped[3].images).toHaveLength(2);
  });

  it("writes tool turns as text, naming results by call id, then by the queue of the last calls", () => {
    const shaped = shapeMessages(
      [
        user("find it"),
        assistant("Looking.", {
          tool_calls: [
            { id: "c1", function: { name: "web_search", arguments: { q: "x" } } },
            { function: { name: "file_read", arguments: { path: "a" } } },
          ],
        }),
        { role: "tool", content: "second", tool_call_id: "unknown-id" },
        { role: "tool", content: "first", tool_call_id: "c1" },
        { role: "tool", content: "extra" },
      ],
      { textToolRole: true },
    );
    expect(shaped[1]).toEqual({
      role: "assistant",
      content:
        'Looking.\n<tool_call>\n{"name":"web_search","arguments":{"q":"x"}}\n</tool_call>\n<tool_call>\n{"name":"file_read","arguments":{"path":"a"}}\n</tool_call>',
    });
    // The three results are merged into one user turn; the unknown id takes
    // the first queued name, the known one its own, the last the next queued name.
    expect(shaped[2].role).toBe("user");
    expect(shaped[2].content).toBe(
      [
        '<tool_response>\n{"name":"web_search","content":"second"}\n</tool_response>',
        '<tool_response>\n{"name":"web_search","content":"first"}\n</tool_response>',
        '<tool_response>\n{"name":"file_read","content":"extra"}\n</tool_response>',
      ].join("\n\n"),
    );
  });

  it("alternates roles with fillers where turns cannot be merged", () => {
    const withCalls = assistant("", { tool_calls: [{ id: "1", function: { name: "t", arguments: {} } }] });
    const shaped = shapeMessages([system("s"), user("a"), user("b", { images: [image] }), withCalls, assistant("done")], { alternate: true });
    expect(shaped.map((m) => [m.role, m.content])).toEqual([
      ["system", "s"],
      ["user", "a\n\nb"],
      ["assistant", ""],
      ["user", "Continue."],
      ["assistant", "done"],
    ]);
    const pictures = shapeMessages([user("look", { images: [image] }), { role: "tool", content: "r", tool_call_id: "1" }, user("and this", { images: [image] })], {
      alternate: true,
    });
    expect(pictures.map((m) => m.role)).toEqual(["user", "tool", "user"]);
  });
});

describe("answer length", () => {
  const messages = [user("x".repeat(400))]; // 101 tokens by the estimate
  it.each([
    ["untrusted window, explicit length", { explicit: 2000, window: { tokens: 4096, trustworthy: false } }, 2000],
    ["untrusted window, no length", { window: { tokens: 4096, trustworthy: false } }, undefined],
    ["no window, explicit length", { explicit: 700, window: null }, 700],
    ["trusted window, room below the length", { explicit: 8000, window: { tokens: 4096, trustworthy: true } }, 4096 - 101 - 512],
    ["trusted window, length below the room", { explicit: 1000, window: { tokens: 4096, trustworthy: true } }, 1000],
    ["trusted window, no length, capped", { window: { tokens: 200_000, trustworthy: true } }, 32768],
    ["trusted window too small", { window: { tokens: 600, trustworthy: true } }, 256],
    ["cloud without a length", { provider: "re-durer" as const, window: { tokens: 100_000, trustworthy: true } }, undefined],
  ])("%s", (_name, input, expected) => {
    expect(computeMaxTokens({ provider: "openai", messages, ...input })).toBe(expected);
  });

  it("counts each image as 1,500 tokens", () => {
    const withImages = [user("x".repeat(400), { images: [image, image] })];
    expect(computeMaxTokens({ provider: "openai", messages: withImages, window: { tokens: 8192, trustworthy: true } })).toBe(8192 - 101 - 3000 - 512);
  });
});

describe("image budget", () => {
  const big = (n: number, c = "A") => ({ data: c.repeat(n), mimeType: "image/jpeg" });

  it("keeps the newest images that fit and marks the ones left out", async () => {
    const third = Math.floor(REQUEST_IMAGE_BUDGET_CHARS / 3);
    const prepared: string[] = [];
    const messages = [user("old", { images: [big(3 * 300_000)] }), user("new", { images: [big(300_000, "B")] }), assistant("fine")];
    // Images over 1,000,000 characters are prepared again: here they shrink to a third of the budget.
    const prepare = async (img: { data: string; mimeType: string }) => {
      prepared.push(img.data.slice(0, 1));
      return big(third + 1, img.data[0]);
    };
    const fitted = await applyImageBudget(
      [user("oldest", { images: [big(2_000_000, "C")] }), ...messages, user("newest", { images: [big(2_000_000, "D"), big(2_000_000, "E")] })],
      prepare,
    );
    expect(prepared).toEqual(["D", "E", "C"]);
    expect(fitted[4].images?.map((i) => i.data[0])).toEqual(["D", "E"]);
    expect(fitted[0].images === undefined).toBe(true);
    expect(fitted[0].content).toBe(`oldest\n\n${IMAGE_LEFT_OUT_LINE}`);
    expect(fitted[1].images?.length).toBe(1);
    expect(fitted[1].content).toBe("old");
    expect(fitted[2].images?.[0].data[0]).toBe("B");
  });

  it("an image whose preparation fails is left out", async () => {
    const fitted = await applyImageBudget([user("", { images: [{ data: "kh-attachment:v1:gone", mimeType: "image/png" }, image] })], async () => {
      throw new Error("missing");
    });
    expect(fitted[0]).toEqual({ role: "user", content: IMAGE_LEFT_OUT_LINE, images: [image] });
  });
});

describe("model keys", () => {
  const records: ProviderRecordView[] = [
    { id: "openai", name: "Velto Engine", enabled: true, baseUrl: "http://127.0.0.1:8127/v1", isLocal: true, managed: true },
    { id: "anthropic", name: "Anthropic", enabled: true, baseUrl: "https://api.anthropic.com", apiKey: "sk-ant-123456789", isLocal: false },
    { id: "openai", entryId: "lab-box", name: "Lab", enabled: true, baseUrl: "http://10.0.0.2:1234/v1", isLocal: true },
  ];
  const directory = {
    parseModelKey: parseClientModelKey,
    record: (id: string, entryId?: string) => records.find((r) => r.id === id && r.entryId === entryId) ?? null,
    enabledRecords: () => records,
  };

  it.each([
    ["openai:lab-box::qwen3:8b", "openai", "qwen3:8b"],
    ["openai::gemma", "openai", "gemma"],
    ["anthropic::claude-haiku-4-5-20251001", "anthropic", "claude-haiku-4-5-20251001"],
    ["llama3:8b", "ollama", "llama3:8b"],
    ["a::b::c", "ollama", "a::b::c"],
  ])("%s → %s client, model %s", (key, kind, modelId) => {
    setProviderDirectory(directory);
    const found = getProviderForModel(key);
    expect([found.provider.kind, found.modelId]).toEqual([kind, modelId]);
  });

  it.each([
    ["openai:Lab::m", "Provider not configured: openai:Lab"],
    ["openai:other::m", "Provider not configured: openai:other"],
    ["re-durer::m", "Provider not configured: re-durer"],
    ["mystery::m", "Unknown provider: mystery"],
  ])("%s fails with %j", (key, message) => {
    setProviderDirectory(directory);
    expect(() => getProviderForModel(key)).toThrow(message);
  });

  it("one client per configuration, a new one after the key changes", () => {
    setProviderDirectory(directory);
    const first = getProviderForModel("anthropic::m").provider;
    expect(getProviderForModel("anthropic::n").provider).toBe(first);
    expect(clientCacheKey(records[1])).toBe("anthropic::https://api.anthropic.com:sk-ant-1");
    expect(clientCacheKey(records[2])).toBe("openai:lab-box:http://10.0.0.2:1234/v1:");
    records[1] = { ...records[1], apiKey: "sk-ant-999" };
    expect(getProviderForModel("anthropic::m").provider).not.toBe(first);
  });
});
