import { describe, expect, it } from "vitest";
import { userAgentProblem } from "./user_agent_problem";

describe("userAgentProblem", () => {
  it.each([
    ["", null],
    ["Mozilla/5.0 (X11; Linux x86_64) MyBot/1.0", null],
    ["x".repeat(512), null],
    ["x".repeat(513), "Longer than 512 characters, so the default is sent instead."],
    ["Bot\u00e9", "Only plain letters, digits, spaces and punctuation work here, so the default is sent instead."],
    ["Bot\nX-Injected: 1", "Only plain letters, digits, spaces and punctuation work here, so the default is sent instead."],
    ["Bot\u007f", "Only plain letters, digits, spaces and punctuation work here, so the default is sent instead."],
  ])("%j", (text, problem) => expect(userAgentProblem(text)).toBe(problem));
});
