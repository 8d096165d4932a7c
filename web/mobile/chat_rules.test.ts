import { describe, expect, it } from "vitest";
import {
  ThinkFilter,
  buildSystemPrompt,
  hostClockLine,
  requestMessages,
  shouldMirror,
  stripNonCanonicalTags,
  thinkFlag,
  type PromptContext,
} from "./chat_rules";

describe("think rule", () => {
  it.each([
    ["qwen3:8b", false],
    ["library/qwen3-coder:30b", false],
    ["Qwen3-abliterated:4b", false],
    ["gemma3:12b", undefined],
    ["gemma3-heretic:4b", undefined],
    ["llama3.1", undefined],
  ])("%s", (model, expected) => {
    expect(thinkFlag(model)).toBe(expected);
  });
});

describe("buildSystemPrompt", () => {
  const base: PromptContext = {
    brevity: "off",
    personaOn: false,
    personaPrompt: "PERSONA",
    agentOn: false,
    codingChat: false,
    desktopPrompt: "DESKTOP",
    platformLine: "PLATFORM",
    clockLine: "CLOCK",
    agentPrompt: "AGENT",
    codexPrompt: "CODEX",
  };
  it("puts the persona before the agent rules and the platform and clock lines last", () => {
    expect(buildSystemPrompt({ ...base, personaOn: true, agentOn: true })).toBe("PERSONA\n\nAGENT\n\nPLATFORM\n\nCLOCK");
  });
  it("uses the desktop's prompt only for a plain chat without the agent", () => {
    expect(buildSystemPrompt(base)).toBe("DESKTOP");
    expect(buildSystemPrompt({ ...base, agentOn: true })).toBe("AGENT\n\nPLATFORM\n\nCLOCK");
    expect(buildSystemPrompt({ ...base, codingChat: true, brevity: "lite" })).toMatch(/^Be concise[\s\S]*\n\nCODEX\n\nPLATFORM\n\nCLOCK$/);
  });
});

describe("request messages", () => {
  it("puts the reminder before every user message of the request, not into storage", () => {
    const chat = [
      { role: "user" as const, content: "one" },
      { role: "assistant" as const, content: "a" },
      { role: "user" as const, content: "", images: ["iVBOR"] },
    ];
    const sent = requestMessages("SYS", chat, "full");
    expect(sent.map((m) => m.content)).toEqual([
      "SYS",
      "[Terse. Fragments OK. No fluff.]\none",
      "a",
      "[Terse. Fragments OK. No fluff.]\n",
    ]);
    expect(sent[3].images).toEqual(["iVBOR"]);
    expect(chat[0].content).toBe("one");
    expect(requestMessages("", chat, "off")[0]).toEqual({ role: "user", content: "one" });
  });
});

describe("mirroring", () => {
  it.each([
    ["user", "Continue.", false],
    ["user", "  continue ", false],
    ["user", "", false],
    ["assistant", "continue", true],
    ["user", "continue please", true],
  ] as const)("%s %j", (role, text, expected) => {
    expect(shouldMirror(role, text)).toBe(expected);
  });
});

describe("answer cleaning", () => {
  it("drops a think block split across chunks", () => {
    const filter = new ThinkFilter();
    for (const chunk of ["<thi", "nk>plan</th", "ink>Hel", "lo"]) filter.pushChunkContent(chunk);
    expect(filter.text).toBe("Hello");
  });
  it("lets an unclosed block swallow the rest", () => {
    const filter = new ThinkFilter();
    filter.pushChunkContent("A<think>never closed");
    expect(filter.text).toBe("A");
  });
  it.each([
    ["Hi<reasoning>more", "Hi"],
    ["a<THOUGHT>x</thought>b", "ab"],
    ["x<|channel|>analysis<|message|>y", "xy"],
    ["keep <b>bold</b>", "keep <b>bold</b>"],
  ])("%j", (text, expected) => {
    expect(stripNonCanonicalTags(text)).toBe(expected);
  });
});

describe("hostClockLine", () => {
  it("writes the full British date and short time", () => {
    const line = hostClockLine(new Date(2026, 11, 15, 9, 5));
    expect(line).toMatch(/^Date and time at the start of this run: Tuesday,? 15 December 2026( at|,) 09:05/);
    expect(line.endsWith(". Trust this line; there is no clock tool.")).toBe(true);
  });
});
