// The caption a model's answer gives, and one pass of "Describe photos" over
// the photos whose caption is empty.
import { describe, expect, it } from "vitest";
import type { ChatProviderHandle, OneShotRequest } from "../../chat/clients/active_chat_provider";
import { DESCRIBE_SYSTEM, NOT_LOCAL_TEXT, NO_CHAT_MODEL_TEXT, NO_VISION_TEXT, captionFromAnswer, describePhotos, describer } from "./describe_photos";

describe("captionFromAnswer", () => {
  it.each([
    ["red jacket, short hair, beach", "red jacket, short hair, beach"],
    ["<think>the face is…</think>\n\nCaption: \"red jacket, beach.\"", "red jacket, beach"],
    ["**Output - blue dress, studio light;**", "blue dress, studio light"],
    ["\n\n  - green scarf, park  \nsecond line", "green scarf, park"],
    ["red jacket <think>unfinished reasoning", "red jacket"],
    ["<think>never closed", ""],
    ["I'm sorry, I can't describe people.", ""],
    ["Sorry, no.", ""],
    [`a ${"very ".repeat(60)}long line`, `a ${"very ".repeat(60)}`.slice(0, 200).trim()],
  ])("%j", (answer, caption) => expect(captionFromAnswer(answer)).toBe(caption));
});

function provider(lane: "local" | "cloud", supportsVision: boolean | undefined, answers: string[] = []): ChatProviderHandle & { requests: OneShotRequest[] } {
  const requests: OneShotRequest[] = [];
  return {
    modelKey: "ollama::qwen2.5vl:7b",
    lane,
    record: { supportsVision } as never,
    requests,
    async complete(request) {
      requests.push(request);
      const next = answers.shift();
      if (next === undefined) throw new Error("no answer");
      return next;
    },
  };
}

it.each([
  [null, NO_CHAT_MODEL_TEXT],
  [provider("cloud", true), NOT_LOCAL_TEXT],
  [provider("local", false), NO_VISION_TEXT],
])("the describer refuses: %#", (handle, text) => {
  expect(describer(handle)).toEqual({ problem: text });
});

it("describes only the photos with empty captions and keeps going past a failure", async () => {
  const handle = provider("local", true, ["Caption: red jacket", "<think>x"]);
  const filled: Record<string, string> = {};
  const progress: string[] = [];
  const photos = ["a.png", "b.png", "c.png", "d.png"].map((name) => ({ name, url: "blob:x" }));
  const count = await describePhotos({
    photos,
    captions: { "b.png": "kept" },
    provider: handle,
    onCaption: (name, caption) => (filled[name] = caption),
    onProgress: (done, total) => progress.push(`${done}/${total}`),
    signal: new AbortController().signal,
    encode: async () => "AAAA",
  });
  expect(count).toBe(1);
  expect(filled).toEqual({ "a.png": "red jacket" });
  expect(progress).toEqual(["0/3", "1/3", "2/3", "3/3"]);
  expect(handle.requests[0]).toMatchObject({
    system: DESCRIBE_SYSTEM,
    user: "Caption this photo.",
    images: [{ data: "AAAA", mimeType: "image/jpeg" }],
    conversationId: "create::describe-train-photos",
    temperature: 0.2,
    maxTokens: 120,
    reasoningEffort: "low",
    timeoutMs: 90_000,
  });
});
