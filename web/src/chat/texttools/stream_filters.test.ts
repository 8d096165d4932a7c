import { describe, expect, it } from "vitest";
import { LiveThinking, ThinkStreamSplitter, ToolCallStreamFilter } from "./index";

// Every way to cut `text` into two pieces, plus one piece per character.
function splits(text: string): string[][] {
  const out: string[][] = [[text], [...text]];
  for (let cut = 1; cut < text.length; cut++) out.push([text.slice(0, cut), text.slice(cut)]);
  return out;
}

// Every non-empty proper prefix and suffix of each tag, i.e. every fragment
// that could leak when a tag is split.
function tagFragments(tags: string[]): string[] {
  const fragments = new Set<string>();
  for (const tag of tags) {
    for (let length = 2; length < tag.length; length++) {
      fragments.add(tag.slice(0, length));
      fragments.add(tag.slice(tag.length - length));
    }
  }
  return [...fragments];
}

describe("tool-call filter", () => {
  const sample = "Let me check.<tool_call>\n{\"name\":\"x\"}\n</tool_call>Done <b>ok</b>";
  const fragments = tagFragments(["<tool_call>", "</tool_call>"]).filter((fragment) => !"<b>ok</b>".includes(fragment));

  it.each(splits(sample).map((pieces) => [pieces.length, pieces] as const))(
    "gives the same text for a split into %i pieces",
    (_count, pieces) => {
      const filter = new ToolCallStreamFilter();
      const released = pieces.map((piece) => filter.feed(piece));
      released.push(filter.flush());
      expect(released.join("")).toBe("Let me check.Done <b>ok</b>");
      for (const part of released) {
        for (const fragment of fragments) expect(part).not.toContain(fragment);
      }
    },
  );

  it("holds a possible tag start until it is decided, and drops an unfinished call on flush", () => {
    const filter = new ToolCallStreamFilter();
    expect(filter.feed("a <tool")).toBe("a ");
    expect(filter.feed("box>")).toBe("<toolbox>");
    expect(filter.feed("<tool_call>{\"name\"")).toBe("");
    expect(filter.isInsideCall()).toBe(true);
    expect(filter.flush()).toBe("");
    expect(filter.isInsideCall()).toBe(false);
    expect(filter.feed("<tool_ca")).toBe("");
    expect(filter.flush()).toBe("<tool_ca");
  });
});

describe("think splitter", () => {
  const sample = "<think>plan a</think>Answer <i>b</i>";
  const fragments = tagFragments(["<think>", "</think>"]).filter((fragment) => !"<i>b</i>".includes(fragment));

  it.each(splits(sample).map((pieces) => [pieces.length, pieces] as const))(
    "gives the same prose and thinking for a split into %i pieces",
    (_count, pieces) => {
      const splitter = new ThinkStreamSplitter();
      const released = pieces.map((piece) => splitter.feed(piece));
      released.push(splitter.flush());
      expect(released.map((part) => part.thinking).join("")).toBe("plan a");
      expect(released.map((part) => part.prose).join("")).toBe("Answer <i>b</i>");
      for (const part of released) {
        for (const fragment of fragments) {
          expect(part.prose).not.toContain(fragment);
          expect(part.thinking).not.toContain(fragment);
        }
      }
    },
  );

  it("can start inside thinking and flushes held text to the side it is on", () => {
    const splitter = new ThinkStreamSplitter({ startInsideThinking: true });
    expect(splitter.feed("still thinking</th")).toEqual({ prose: "", thinking: "still thinking" });
    expect(splitter.isInsideThinking()).toBe(true);
    expect(splitter.flush()).toEqual({ prose: "", thinking: "</th" });
    const outside = new ThinkStreamSplitter();
    expect(outside.feed("x <thi")).toEqual({ prose: "x ", thinking: "" });
    expect(outside.flush()).toEqual({ prose: "<thi", thinking: "" });
  });
});

describe("live thinking", () => {
  it("joins server and inline reasoning and removes think tags split across pieces", () => {
    const live = new LiveThinking();
    expect(live.live()).toBe("");
    live.inline("a<thi");
    live.inline("nk>b<think>");
    expect(live.live()).toBe("ab");
    live.native("server one");
    live.native("server two");
    expect(live.live()).toBe("server two\n\nab");
  });
});
