import { describe, expect, it } from "vitest";
import {
  applyTodoWrite,
  capToolResult,
  decayToolResults,
  extractToolCallsFromContent,
  isSystemPromptEcho,
  repairToolCallArgs,
  toolObservation,
  type HistoryMessage,
} from "./agent_rules";

describe("repairToolCallArgs", () => {
  it.each([
    [undefined, {}],
    [{ path: "a" }, { path: "a" }],
    [JSON.stringify(JSON.stringify({ path: "a" })), { path: "a" }],
    [" not json ", {}],
    ["5", {}],
    [7, {}],
  ])("%j", (input, expected) => {
    expect(repairToolCallArgs(input)).toEqual(expected);
  });
});

describe("extractToolCallsFromContent", () => {
  it("takes declared tools and leaves the others in the text", () => {
    const text =
      'Sure.\n```json\n{"name":"file_read","arguments":"{\\"path\\":\\"a\\"}"}\n```\n\n\n\n```\n{"tool":"rm_rf","args":{}}\n```';
    const { calls, rest } = extractToolCallsFromContent(text, ["file_read"]);
    expect(calls).toEqual([{ name: "file_read", arguments: { path: "a" } }]);
    expect(rest).toBe('Sure.\n\n```\n{"tool":"rm_rf","args":{}}\n```');
  });
});

describe("isSystemPromptEcho", () => {
  it.each([
    ["Hello! I'm the Coding Agent, ready.", true],
    ["I am ready to assist you.", true],
    ["hey im ready", true],
    ["You are an autonomous AI agent inside", true],
    ["I'm done: the file is written.", false],
  ])("%j", (text, expected) => {
    expect(isSystemPromptEcho(text)).toBe(expected);
  });
});

describe("tool result cuts", () => {
  it("keeps the head and tail around a marker, once", () => {
    const text = "h".repeat(5000) + "t".repeat(5000);
    const cut = capToolResult(text, 4000);
    expect(cut).toBe("h".repeat(2640) + "\n\n…[truncated 6000 chars]…\n\n" + "t".repeat(1360));
    expect(capToolResult(cut, 4000)).toBe(cut);
  });
  it("decays results older than the previous iteration, the same bytes every time", () => {
    const big = "x".repeat(9000);
    const history: HistoryMessage[] = [
      { role: "tool", content: big },
      { role: "tool", content: big, iter: 3 },
      { role: "tool", content: big, iter: 4 },
      { role: "user", content: big },
    ];
    decayToolResults(history, 5);
    const first = history.map((m) => m.content);
    decayToolResults(history, 5);
    expect(history.map((m) => m.content)).toEqual(first);
    expect(first.map((c) => c.length)).toEqual([first[0].length, first[0].length, 9000, 9000]);
    expect(first[0].length).toBeLessThan(4100);
  });
});

describe("applyTodoWrite", () => {
  it("keeps 40 entries and counts only completed ones as done", () => {
    const todos = Array.from({ length: 45 }, (_, i) => ({ content: "step " + i, status: i === 0 ? "completed" : i === 1 ? "in_progress" : "done" }));
    const { plan, observation } = applyTodoWrite(todos);
    expect(plan).toHaveLength(40);
    expect(observation.split("\n")[0]).toBe("Plan updated (1/40 done, now: step 1).");
    expect(observation.split("\n")[3]).toBe("[ ] step 2");
    expect(applyTodoWrite([]).observation).toBe("Plan cleared.");
  });
});

describe("toolObservation", () => {
  it.each([
    ["file_read", {}, 200, '{"error":"x","permission":"shell","needs_permission":true}', "Permission denied: x"],
    ["file_read", {}, 200, '{"error":"gone"}', "Error: gone"],
    ["web_search", {}, 200, '{"results":[{"title":"T","url":"U","snippet":"S"}]}', "1. T\n   U\n   S"],
    ["web_search", {}, 200, '{"results":[]}', "No results."],
    ["web_fetch", {}, 200, '{"url":"U","status":200,"title":"T","text":"","truncated":true}',
      "Title: T\nURL: U\nStatus: 200\n\n(empty body)\n\n…(truncated to 24 000 chars)"],
    ["file_read", {}, 200, '{"content":"abc"}', "abc"],
    ["file_write", { path: "p" }, 200, '{"status":"saved"}', "File saved: p"],
    ["shell_execute", {}, 200, '{"stdout":"o","stderr":"e","exitCode":2,"timedOut":false}', "Error (2):\ne"],
    ["shell_execute", {}, 200, '{"stdout":"","stderr":"","exitCode":0,"timedOut":false}', "Done."],
    ["shell_execute", {}, 200, '{"stdout":"","exitCode":0,"timedOut":true}', "Execution timed out."],
    ["file_search", {}, 200, '{"results":[],"count":0}', '{"results":[],"count":0}'],
    ["x", {}, 500, "boom", "Error 500: boom"],
  ])("%s %s", (tool, args, status, body, expected) => {
    expect(toolObservation(tool, args, status, body)).toBe(expected);
  });
  it("marks the settings button on a refusal", () => {
    let marked = false;
    toolObservation("file_read", {}, 200, '{"error":"x","needs_permission":true}', () => (marked = true));
    expect(marked).toBe(true);
  });
});
