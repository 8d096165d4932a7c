import { describe, expect, it } from "vitest";
import { compactApiMessages, fallbackSummary, stopTooEarlyNudge, type ApiMessage } from "./agent_history";
import { initialHistory } from "./agent_loop";
import { AGENT_TOOLS, CODEX_TOOLS, toolDefinitions } from "./agent_prompts";
import { codeKey, isHtmlLike, previewDocument, renderMd, type CodeBlockState } from "./markdown";
import { PERSONAS } from "./personas";
import { derivedTitle, makeChat, makeMessage, upgradeChats } from "./store";

const codes = (): CodeBlockState => ({ open: new Map(), source: new Map() });

describe("stored chats", () => {
  it("reads unreadable or non-array values as no chats", () => {
    for (const raw of [null, "", "{", "{}", '"x"', "42"]) expect(upgradeChats(raw)).toEqual([]);
  });

  it("fills the fields older records lack", () => {
    const [chat] = upgradeChats(JSON.stringify([{ id: "c-1", title: "Old", mode: "kh", msgs: [{ role: "user", content: "hi" }] }]), 7);
    expect(chat).toMatchObject({ caveman: "off", personaId: "unrestricted", personaEnabled: false, agentEnabled: false });
    expect(chat.msgs[0]).toMatchObject({ thinking: "", agentSteps: [], thinkingOpen: false });
    expect(chat.msgs[0].id).toMatch(/^m-7-[0-9a-z]{5}-0$/);
  });

  it("takes the title from the first user message while the default one stands", () => {
    const chat = makeChat("codex", "m");
    expect(chat.id).toMatch(/^c-\d+-[0-9a-z]{5}$/);
    chat.msgs = [makeMessage("user", "  Write   a\tparser for the config files please  ")];
    expect(derivedTitle(chat)).toBe("Write a parser for the config fi");
    chat.msgs = [makeMessage("user", "   ")];
    expect(derivedTitle(chat)).toBe("New Code");
    chat.title = "Kept";
    chat.msgs = [makeMessage("user", "other")];
    expect(derivedTitle(chat)).toBe("Kept");
  });
});

describe("renderMd", () => {
  it("shows markup literally and interprets only code and bold", () => {
    const html = renderMd("<b>x</b> **bold** `a<b>` # not a heading", codes());
    expect(html).toBe("&lt;b&gt;x&lt;/b&gt; <strong>bold</strong> <code>a&lt;b&gt;</code> # not a heading");
  });

  it("collapses blocks longer than four lines and keys them by language and code", () => {
    const state = codes();
    const four = renderMd("```py\n1\n2\n3\n4\n```", state);
    expect(four).not.toContain("Show all");
    const five = renderMd("```\n1\n2\n3\n4\n5\n```", state);
    expect(five).toContain("Show all 5 lines");
    expect(five).toContain('<span class="cb-lang">code</span>');
    expect(five).not.toContain("\n5</code>");
    const key = codeKey("code", "1\n2\n3\n4\n5\n");
    expect(state.source.get(key)?.code).toBe("1\n2\n3\n4\n5\n");
    state.open.set(key, true);
    expect(renderMd("```\n1\n2\n3\n4\n5\n```", state)).toContain("Collapse");
    expect(codeKey("a", "b")).toMatch(/^[0-9a-z]+$/);
    expect(codeKey("a", "b")).not.toBe(codeKey("a", "c"));
  });

  it("offers a preview for HTML-like code only", () => {
    const cases: [string, string, boolean][] = [
      ["html", "<p>x</p>", true],
      ["SVG", "<circle/>", true],
      ["", "  <!DOCTYPE html><html></html>", true],
      ["", '<svg xmlns="x"></svg>', true],
      ["", "<svg></svg>", false],
      ["js", "<div>", false],
    ];
    for (const [lang, code, expected] of cases) expect(isHtmlLike(lang, code), lang + code).toBe(expected);
    expect(previewDocument("<svg></svg>")).toContain("<title>SVG Preview</title>");
    expect(previewDocument("<p>x</p>")).toContain("<title>HTML Preview</title>");
    expect(previewDocument("<html><p>x</p></html>")).toBe("<html><p>x</p></html>");
  });
});

describe("the agent's tools", () => {
  it("declares ten tools in plain chats and never the page-side or image tools in coding chats", () => {
    expect(AGENT_TOOLS).toHaveLength(10);
    const coding = toolDefinitions(CODEX_TOOLS).map((t) => t.function.name);
    expect(coding).toEqual(["web_search", "web_fetch", "file_read", "file_write", "file_list", "file_search", "shell_execute"]);
    const write = toolDefinitions(["file_write"])[0].function.parameters;
    expect(write.required).toEqual(["path", "content"]);
  });

  it("has 25 personas with the unrestricted one empty", () => {
    expect(PERSONAS).toHaveLength(25);
    expect(PERSONAS[0]).toEqual({ id: "unrestricted", label: "No Filter", prompt: "" });
    expect(PERSONAS.slice(1).every((p) => p.prompt.length > 40)).toBe(true);
  });
});

describe("stop-too-early guard", () => {
  const base = { text: "", actions: 0, toolsUsed: [] as string[], firstUserText: "do it" };
  it.each([
    [{ ...base, actions: 2 }, "You stopped after only 2 tool call(s)"],
    [{ ...base, actions: 4 }, "You completed 4 tool calls but your last message was empty"],
    [{ ...base, text: "How can I help you today?" }, 'Do not ask the user "how can I help"'],
    [{ ...base, text: "Files read. Now I'll write the summary", actions: 3 }, "You announced a summary"],
    [{ ...base, text: "Here is what I found:", actions: 6 }, "You announced a summary"],
    [
      {
        ...base,
        text: "All done.",
        actions: 2,
        toolsUsed: ["file_read", "file_list"],
        firstUserText: "use file_read, file_write, file_list, web_search and web_fetch",
      },
      "You've only called 2 DISTINCT tools so far but the user explicitly listed 5 tools. Still missing: web_search, web_fetch, file_write.",
    ],
  ])("nudges %#", (input, expected) => {
    expect(stopTooEarlyNudge(input)).toContain(expected);
  });

  it("lets a real answer and an empty answer without actions end the run", () => {
    expect(stopTooEarlyNudge({ ...base, text: "The file holds 3 lines." })).toBeNull();
    expect(stopTooEarlyNudge(base)).toBeNull();
    expect(stopTooEarlyNudge({ ...base, text: "How can I help?", actions: 5 })).toBeNull();
  });

  it("sums up a run without an answer from its cards", () => {
    const cards = [
      { type: "action", content: "", toolName: "file_write" },
      { type: "action", content: "", toolName: "file_write" },
      { type: "action", content: "", toolName: "shell_execute" },
      { type: "error", content: "Agent error: boom" },
      { type: "error", content: "Agent stopped by user." },
    ];
    expect(fallbackSummary(cards)).toBe("Task completed: 2 file(s) written, 1 other operation(s) completed, 1 operation(s) failed.");
    expect(fallbackSummary([])).toBe("Task completed.");
  });
});

describe("request history", () => {
  it("cuts restored results once and leaves a result already cut at the decay rung alone", () => {
    const decayed = "d".repeat(2640) + "\n\n…[truncated 6000 chars]…\n\n" + "e".repeat(1360);
    const tool = makeMessage("tool", "r".repeat(3000));
    const kept = makeMessage("tool", decayed);
    const history = initialHistory("sys", [makeMessage("user", "task"), tool, kept], "lite");
    expect(history[1].content).toBe("[Be concise. No filler.]\ntask");
    expect(history[2].content).toContain("…[truncated 1500 chars]…");
    expect(history[3].content).toBe(decayed);
  });

  it("keeps system prompt and task, drops old images and gives the same bytes for the same history", () => {
    const make = (): ApiMessage[] => [
      { role: "system", content: "S" },
      { role: "user", content: "task", images: ["a".repeat(10)] },
      { role: "user", content: "more", images: ["b"] },
      { role: "user", content: "last", images: ["c"] },
      ...Array.from({ length: 8 }, (_, i): ApiMessage => ({ role: "tool", content: String(i).repeat(9000), iter: i })),
    ];
    const first = compactApiMessages(make());
    const second = compactApiMessages(make());
    expect(JSON.stringify(first)).toBe(JSON.stringify(second));
    expect(first[0].content).toBe("S");
    expect(first[1].content).toBe("task\n[1 image(s) from an earlier message omitted]");
    expect(first[1].images).toBeUndefined();
    const size = first.reduce((n, m) => n + m.content.length + (m.images ?? []).join("").length, 0);
    expect(size).toBeLessThanOrEqual(24000);
    expect(first.at(-1)!.content).toBe("7".repeat(9000));
  });
});
