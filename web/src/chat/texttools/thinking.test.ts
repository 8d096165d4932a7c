import { describe, expect, it } from "vitest";
import { splitThinking, stripThinkingForDisplay, stripThinkingForHistory } from "./index";

describe("thinking stripper", () => {
  it.each<[string, string, string]>([
    ["reasoning wrappers in any case", "<Reasoning>r</REASONING>A<thought>t</thought><reflect>x</reflect><deepthink>d</deepthink>", "A"],
    ["channel thought up to the next channel tag", "<|channel|>thought plan<|channel|>final text", "final text"],
    ["channel thought to the end", "answer<|channel>thought only thinking", "answer"],
    ["channel tag without bars or closing angle", "<channel thought x</channel>rest", "rest"],
    ["other channels keep their text, tags removed", "<|channel|>final hello</|channel|>", "final hello"],
    ["think tags are kept for history", "<think>a</think>b", "<think>a</think>b"],
  ])("history: %s", (_label, text, expected) => {
    expect(stripThinkingForHistory(text)).toBe(expected);
  });

  it("display removes think pairs and lone tags unless kept", () => {
    const text = "  <think>plan</think>Answer </think> more <THINK>  ";
    expect(stripThinkingForDisplay(text)).toBe("Answer  more");
    expect(stripThinkingForDisplay(text, true)).toBe("<think>plan</think>Answer </think> more <THINK>");
  });

  const plan = "First list the files.";
  const answer = "There are three files.";
  it.each<[string, string]>([
    ["with both tags", `<think>${plan}</think>\n${answer}`],
    ["without the opening tag", `${plan}</think>\n${answer}`],
    ["as a channel thought", `<|channel|>thought ${plan}<|channel|>${answer}`],
  ])("split keeps the plan as thinking and the answer as content %s", (_label, reply) => {
    expect(splitThinking(reply, "", true)).toEqual({ content: answer, thinking: plan });
    expect(splitThinking(reply, "", false)).toEqual({ content: answer, thinking: "" });
  });

  it("split takes an unclosed trailing think as thinking and appends to earlier thinking", () => {
    expect(splitThinking("Answer.<think>still going", "earlier", true)).toEqual({
      content: "Answer.",
      thinking: "earlier\n\nstill going",
    });
  });

  it.each<[string, string, string]>([
    ["inline code", "Close it with `</think>` then go on.", "Close it with `</think>` then go on."],
    ["a fence", "```xml\n</think>\n```\ntext", "```xml\n</think>\n```\ntext"],
    ["an unclosed fence", "See:\n```\n</think>\n", "See:\n```\n</think>"],
    ["plain text after a leading part", "p</think>Ans</think>  \nwer", "Answer"],
  ])("a closing think tag in %s", (_label, reply, content) => {
    expect(splitThinking(reply, "", true).content).toBe(content);
  });
});
