import { describe, expect, it } from "vitest";
import { ProviderError } from "../clients";
import { AnswerStream } from "./answer_stream";
import { attachmentRoom, fileCutHint, fitFilesToRoom, longestFittingPrefix } from "./attachment_budget";
import { FrameWriter, type FrameScheduler } from "./frame_writer";
import { asksToReadLocalFiles } from "./local_files_hint";
import { CAVEMAN_PROMPTS } from "./prompts";
import { DOCUMENT_CONTEXT_LEAD, MEMORY_CONTEXT_LEAD, THINKING_INSTRUCTION, assembleSystemPrompt, documentContextBlock, memoryContextBlock, thinkingSwitch } from "./prompt_parts";
import { isContextOverflowText, overflowRetryBudget, parseOverflowNumbers } from "./overflow_budget";
import { EMPTY_ANSWER_TEXTS, HTTP_400_TEXT, TEMPLATE_REFUSED_TEXT, emptyAnswerText, plainTurnFailure } from "./turn_texts";

describe("context overflow", () => {
  it.each([
    ["request (6000 tokens) exceeds the available context size (4096 tokens), try increasing it", 4096, 6000],
    ['{"error":{"type":"exceed_context_size_error","n_prompt_tokens":6000,"n_ctx":4096}}', 4096, 6000],
    ["This model's maximum context length is 8192 tokens. However, you requested 9000 tokens", 8192, 9000],
    ["prompt is too long: 210000 tokens > 200000 maximum", 200000, 210000],
    ["the input has a context length of only 2048", 2048, undefined],
    ["prompt is too long", undefined, undefined],
  ])("reads the numbers of %s", (text, window, promptTokens) => {
    expect(parseOverflowNumbers(text)).toEqual({ window, promptTokens });
  });

  it("recognises the overflow texts and nothing else", () => {
    expect(isContextOverflowText("request exceeds the available context size")).toBe(true);
    expect(isContextOverflowText("model not found")).toBe(false);
  });

  it.each([
    // window and prompt known: W / P × E × 0.85
    [6000, { window: 4096, promptTokens: 6000 }, 3481],
    // only the window: E × min(1, W / E) × 0.75
    [6000, { window: 4096 }, 3072],
    // neither: E × 0.6
    [6000, {}, 3600],
    // never more than E × 0.9
    [6000, { window: 100000, promptTokens: 6000 }, 5400],
    // under 1,024: no retry
    [1500, {}, null],
  ])("budget for an estimate of %i with %o is %s", (estimate, numbers, budget) => {
    expect(overflowRetryBudget(estimate, numbers)).toBe(budget);
  });
});

describe("texts of a failed or empty turn", () => {
  it.each([
    [{ finishReason: "length", reasoningCaptured: true, reasoningKept: false }, EMPTY_ANSWER_TEXTS.lengthWithReasoning],
    [{ finishReason: "length", reasoningCaptured: false, reasoningKept: false }, EMPTY_ANSWER_TEXTS.length],
    [{ finishReason: "model_switch", reasoningCaptured: false, reasoningKept: false }, EMPTY_ANSWER_TEXTS.modelSwitch],
    [{ finishReason: "disconnect", reasoningCaptured: false, reasoningKept: false }, EMPTY_ANSWER_TEXTS.disconnect],
    [{ finishReason: "stop", reasoningCaptured: true, reasoningKept: true }, EMPTY_ANSWER_TEXTS.thoughtOnly],
    [{ finishReason: "stop", reasoningCaptured: true, reasoningKept: false }, EMPTY_ANSWER_TEXTS.nothing],
    [{ finishReason: "stop", reasoningCaptured: false, reasoningKept: false }, null],
  ])("empty answer %o", (facts, text) => {
    expect(emptyAnswerText(facts)).toBe(text);
  });

  const http = (message: string, status?: number, code = "network") =>
    new ProviderError(message, { provider: "openai", code: code as never, status });

  it.each([
    ["a template refusal keeps its details", http("Jinja: raise_exception('roles must alternate')", 500), "partial", `partial\n\n${TEMPLATE_REFUSED_TEXT}\n\nDetails:\nJinja: raise_exception('roles must alternate')`],
    ["another HTTP 400", http("bad field", 400), "", `${HTTP_400_TEXT}\n\nDetails:\nbad field`],
    ["auth errors stand alone", http("Your key was refused.", 401, "auth"), "", "Your key was refused."],
    ["anything else", http("socket hang up"), "", "Error: socket hang up"],
    ["an empty error", http(""), "Hi", "Hi\n\nError: Connection failed"],
  ])("%s", (_name, error, content, expected) => {
    expect(plainTurnFailure(error, content, false).content).toBe(expected);
  });

  it("a failure right after a model switch is the switch", () => {
    expect(plainTurnFailure(http("gone"), "", true)).toEqual({ content: EMPTY_ANSWER_TEXTS.modelSwitch, finishReason: "model_switch" });
  });
});

describe("answer stream", () => {
  const pieces = ["<thi", "nk>pl", "an</th", "ink>Hel", "lo"];
  it.each([
    [false, "Hello", ""],
    [true, "Hello", "plan"],
  ])("keeps reasoning %s", (keep, content, thinking) => {
    const stream = new AnswerStream(keep);
    for (const piece of pieces) stream.feed({ content: piece });
    expect(stream.finish()).toEqual({ content, thinking });
    expect(stream.reasoningCaptured).toBe(true);
  });

  it("never shows part of a tag while streaming", () => {
    const stream = new AnswerStream(false);
    stream.feed({ content: "Hi <th" });
    expect(stream.snapshot().content).toBe("Hi ");
  });
});

describe("frame writer", () => {
  it("writes a 2,000-piece reply at most once per frame plus the final write", () => {
    const frames: Array<() => void> = [];
    const schedule: FrameScheduler = (callback) => {
      frames.push(callback);
      return () => frames.splice(frames.indexOf(callback), 1);
    };
    const writes: number[] = [];
    const writer = new FrameWriter<number>((value) => writes.push(value), schedule);
    for (let piece = 1; piece <= 2000; piece += 1) {
      writer.push(piece);
      if (piece % 400 === 0) frames.shift()?.();
    }
    writer.finish(2000);
    expect(writes.length).toBeLessThanOrEqual(6);
    expect(writes.at(-1)).toBe(2000);
  });
});

describe("attachment budget", () => {
  it.each([
    [{ window: 32768, sendBudget: 8000, otherTokens: 1000 }, { room: 4952, reason: "send-limit" }],
    [{ window: 10000, sendBudget: 8000, otherTokens: 1000 }, { room: 4952, reason: "context" }],
    [{ window: 10000, sendBudget: 8000, otherTokens: 1000, settingLimit: 500 }, { room: 500, reason: "setting" }],
    [{ window: 10000, sendBudget: 8000, otherTokens: 1000, agentTurn: true }, { room: 952, reason: "send-limit" }],
    [{ window: 10000, sendBudget: 2000, otherTokens: 1000 }, { room: 0, reason: "send-limit" }],
  ])("room for %o", (input, expected) => {
    expect(attachmentRoom(input)).toMatchObject(expected);
  });

  it("never cuts a surrogate pair in half", () => {
    const text = "😀".repeat(400);
    for (const tokens of [3, 10, 57, 120]) {
      const prefix = longestFittingPrefix(text, tokens);
      expect(prefix.length % 2).toBe(0);
    }
  });

  it("cuts a long file and names its share and reason", () => {
    const text = "word ".repeat(4000);
    const file = { name: "notes.txt", size: text.length, kind: "Text", sha256: "ab", summary: `The whole text of the file:\n${text}`, textChars: text.length };
    const room = attachmentRoom({ window: 8192, sendBudget: 6553, otherTokens: 1000 });
    const fitted = fitFilesToRoom([file], room, "chat");
    expect(fitted.cut).toHaveLength(1);
    const included = fitted.files[0].includedChars ?? 0;
    expect(included).toBeGreaterThan(0);
    expect(included).toBeLessThan(text.length);
    expect(fileCutHint(fitted.cut, room)).toBe(
      `Only part of the attached text reached the model. "notes.txt": ${included.toLocaleString("en-US")} of 20,000 characters, because the model's context window is 8K tokens, and the conversation and the answer need room too. A larger context window, or a new chat, lets more of it through.`,
    );
  });
});

describe("local files hint", () => {
  it.each([
    ["read C:\\Users\\me\\notes.txt", true],
    ["can you open ~/Documents/plan.md", true],
    ["summarise my files please", true],
    ["oeffne meine Dateien", true],
    ["read https://example.com/c:/x", false],
    ["read this poem", false],
  ])("%s", (text, expected) => {
    expect(asksToReadLocalFiles(text)).toBe(expected);
  });
});

describe("thinking switch and system prompt", () => {
  const base = { thinkingEnabled: true, hasEntry: true, thinksByName: false, isGemma3or4: false };
  it.each([
    [{ ...base, thinkMode: "toggle" }, true, true],
    [{ ...base, thinkMode: "toggle", thinkingEnabled: false }, false, false],
    [{ ...base, thinkMode: "toggle", thinkingEnabled: false, isGemma3or4: true }, undefined, false],
    [{ ...base, hasEntry: false, thinksByName: true }, true, true],
    [{ ...base, thinkMode: "always" }, undefined, true],
    [{ ...base }, undefined, false],
  ])("%o", (facts, thinking, keepReasoning) => {
    expect(thinkingSwitch(facts)).toEqual({ thinking, keepReasoning });
  });

  it("puts the pieces in order with the terse prompt in front", () => {
    const prompt = assembleSystemPrompt({
      base: "BASE",
      documentBlock: documentContextBlock(["alpha", "beta"]),
      memoryBlock: memoryContextBlock("likes tea"),
      thinkingInstruction: true,
      terseMode: "lite",
    });
    expect(prompt.startsWith(`${CAVEMAN_PROMPTS.lite}\n\nBASE\n\n${DOCUMENT_CONTEXT_LEAD}\n\n---\n[Source 1]\nalpha\n\n[Source 2]\nbeta\n---`)).toBe(true);
    expect(prompt).toContain(`\n\n${MEMORY_CONTEXT_LEAD}\nlikes tea\n\n${THINKING_INSTRUCTION}`);
  });
});
