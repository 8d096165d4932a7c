import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../clients";
import { wrapToolCall, wrapToolResult } from "../texttools";
import {
  callKey,
  decayContext,
  dropOldTurns,
  mergeRunLedger,
  OLDER_LOOK_TEXT,
  RUN_LEDGER_HEAD,
  RUN_LEDGER_TAIL,
  SUPERSEDED_PLAN_TEXT,
} from ".";

let nextId = 0;
// One native step: the assistant's calls and one "tool" message per call.
function step(calls: { name: string; args?: Record<string, unknown>; result: string }[]): ChatMessage[] {
  const ids = calls.map(() => `call-${++nextId}`);
  return [
    {
      role: "assistant",
      content: "",
      tool_calls: calls.map((call, i) => ({ id: ids[i], function: { name: call.name, arguments: call.args ?? {} } })),
    },
    ...calls.map((call, i) => ({ role: "tool" as const, content: call.result, tool_call_id: ids[i] })),
  ];
}

// One text-protocol step: a "<tool_call>" message and a "<tool_response>" user message.
function textStep(name: string, args: Record<string, unknown>, result: string): ChatMessage[] {
  return [
    { role: "assistant", content: wrapToolCall(name, args) },
    { role: "user", content: wrapToolResult(name, result) },
  ];
}

const task: ChatMessage[] = [
  { role: "system", content: "You are an agent." },
  { role: "user", content: "Fix the build." },
];

describe("context decay: aged tool results", () => {
  it.each([
    [4000, false],
    [4001, true],
    [60_000, true],
  ])("a result of %i characters from an earlier step is shortened: %s", (length, shortened) => {
    const long = "h".repeat(length - 10) + "t".repeat(10);
    const history = [...task, ...step([{ name: "file_read", args: { path: "log.txt" }, result: long }]), ...step([{ name: "file_list", result: "a\nb" }])];
    const report = decayContext(history);
    const sent = report.messages[3].content;
    if (!shortened) {
      expect(sent).toBe(long);
      expect(report.trimmedReadKeys).toEqual([]);
      return;
    }
    expect(sent).toBe("h".repeat(2640) + `…[truncated ${length - 4000} chars]…` + "h".repeat(1350) + "t".repeat(10));
    expect(report.trimmedResults).toBe(1);
    expect(report.trimmedReadKeys).toEqual([callKey("file_read", { path: "log.txt" })]);
    expect(report.savedChars).toBe(length - sent.length);
  });

  it("leaves the newest step's results whole and does not shorten a shortened result twice", () => {
    const long = "x".repeat(9000);
    const history = [...task, ...step([{ name: "web_fetch", args: { url: "u" }, result: long }]), ...step([{ name: "file_read", result: long }])];
    const once = decayContext(history);
    expect(once.messages[3].content.length).toBeLessThan(4100);
    expect(once.messages[5].content).toBe(long);
    const twice = decayContext(once.messages);
    expect(twice.messages[3].content).toBe(once.messages[3].content);
    expect(twice.trimmedResults).toBe(0);
  });

  it("shortens a text-protocol result inside its frame, taking the trailing pairs as one step unless told otherwise", () => {
    const long = "y".repeat(5000);
    const history = [...task, ...textStep("file_read", { path: "a" }, long), ...textStep("file_list", {}, "ok")];
    // Without more to go on, the pairs at the end may be one batch: none is cut before the model saw it.
    expect(decayContext(history).messages[3].content).toBe(history[3].content);
    const sent = decayContext(history, { newestStep: 4 }).messages[3].content;
    expect(sent.startsWith("<tool_response>\n")).toBe(true);
    expect(sent.endsWith("\n</tool_response>")).toBe(true);
    const inner = JSON.parse(sent.slice("<tool_response>\n".length, -"\n</tool_response>".length));
    expect(inner).toEqual({ name: "file_read", content: expect.stringContaining("…[truncated 1000 chars]…") });
    expect(inner.content.length).toBe(4000 + "…[truncated 1000 chars]…".length);
  });
});

describe("context decay: plan updates and screen looks", () => {
  it("keeps only the last todo_write whole: a lone earlier one goes with its result, one in a batch keeps its call", () => {
    const history = [
      ...task,
      ...step([{ name: "todo_write", args: { todos: [1] }, result: "plan v1" }]),
      ...step([
        { name: "todo_write", args: { todos: [2] }, result: "plan v2" },
        { name: "file_read", args: { path: "a" }, result: "contents" },
      ]),
      ...step([{ name: "todo_write", args: { todos: [3] }, result: "plan v3" }]),
    ];
    const report = decayContext(history);
    const contents = report.messages.map((message) => message.content);
    expect(contents).not.toContain("plan v1");
    expect(contents).toContain(SUPERSEDED_PLAN_TEXT);
    expect(contents).toContain("contents");
    expect(contents).toContain("plan v3");
    expect(report.prunedPlanMessages).toBe(2);
    // The batch keeps both calls, so every call still has its result.
    const batch = report.messages.find((message) => message.tool_calls?.length === 2);
    expect(batch?.tool_calls?.map((call) => call.function.name)).toEqual(["todo_write", "file_read"]);
    expect(report.messages.filter((message) => message.role === "tool")).toHaveLength(3);
  });

  it("reduces all but the last two looks at the screen to their first line", () => {
    const look = (n: number, result = `Screen ${n}\nwindow list ${n}`) => step([{ name: "computer_use", args: { action: "screenshot" }, result }]);
    const history = [...task, ...look(0, "Error: Unknown action \"jump\"."), ...look(1), ...look(2), ...look(3)];
    const report = decayContext(history);
    const results = report.messages.filter((message) => message.role === "tool").map((message) => message.content);
    // A one-line result stays as it is.
    expect(results).toEqual(['Error: Unknown action "jump".', `Screen 1\n${OLDER_LOOK_TEXT}`, "Screen 2\nwindow list 2", "Screen 3\nwindow list 3"]);
    expect(report.prunedScreenLooks).toBe(1);
  });

  it("replaces the images of all but the two newest user messages by notes and trims to the budget", () => {
    const image = { data: "A".repeat(100), mimeType: "image/png" };
    const withImage = (text: string): ChatMessage => ({ role: "user", content: text, images: [image] });
    const history = [...task, withImage("one"), { role: "assistant" as const, content: "seen" }, withImage("two"), withImage("three")];
    const report = decayContext(history);
    expect(report.agedImages).toBe(1);
    expect(report.imageChars).toBe(100);
    expect(report.messages[2].images).toBeUndefined();
    expect(report.messages[2].content).toMatch(/^one\n\n\[An image attached earlier in this conversation is not re-sent/);
    expect(report.messages[4].images).toHaveLength(1);

    const long = [...task, ...Array.from({ length: 30 }, (_, n) => ({ role: "user" as const, content: `message ${n} `.repeat(20) }))];
    const trimmed = decayContext(long, { budget: 500 }).messages;
    expect(trimmed[0]).toEqual(task[0]);
    expect(trimmed.length).toBeLessThan(long.length);
    expect(trimmed[trimmed.length - 1]).toEqual(long[long.length - 1]);
  });
});

describe("turn dropping with a run ledger", () => {
  const perMessage = (messages: readonly ChatMessage[]) => messages.length * 100;

  it("drops old steps until the history fits and leaves one ledger line per distinct dropped call", () => {
    const steps: ChatMessage[] = [];
    for (let n = 0; n < 20; n++) {
      steps.push(...step([{ name: "file_read", args: { path: `src/file-${n % 5}.ts` }, result: "..." }]));
      steps.push(...step([{ name: "todo_write", args: {}, result: "plan" }]));
    }
    const history = [...task, ...steps];
    // 82 messages × 100 against a budget of 4000: the trigger is 4600, the target 2800.
    const result = dropOldTurns(history, 4000, perMessage);
    expect(result.messages.length * 100).toBeLessThanOrEqual(2800);
    expect(result.messages[0]).toEqual(task[0]);
    expect(result.messages[2].role).toBe("assistant");
    const ledger = result.messages[1].content;
    expect(ledger).toBe(
      [
        "Fix the build.",
        "",
        RUN_LEDGER_HEAD,
        "- file_read: src/file-0.ts",
        "- file_read: src/file-1.ts",
        "- file_read: src/file-2.ts",
        "- file_read: src/file-3.ts",
        "- file_read: src/file-4.ts",
        RUN_LEDGER_TAIL,
      ].join("\n"),
    );
  });

  it("leaves a history under 1.15 × budget alone", () => {
    const history = [...task, ...step([{ name: "file_read", result: "x" }])];
    expect(dropOldTurns(history, 4 * 100 / 1.15 + 1, perMessage).dropped).toBe(0);
  });

  it("merges into an existing ledger, keeps the last 40 lines and counts the rest, and cuts long arguments", () => {
    const old = mergeRunLedger("Task.", ["- web_search: old query"]);
    const lines = Array.from({ length: 45 }, (_, n) => `- shell_execute: cmd ${n}`);
    const merged = mergeRunLedger(old, lines).split("\n");
    expect(merged[0]).toBe("Task.");
    expect(merged[2]).toBe(RUN_LEDGER_HEAD);
    expect(merged[3]).toBe("- (6 older steps)");
    expect(merged[4]).toBe("- shell_execute: cmd 5");
    expect(merged).toHaveLength(3 + 1 + 40 + 1);
    expect(merged.filter((line) => line === RUN_LEDGER_HEAD)).toHaveLength(1);
    const again = mergeRunLedger(merged.join("\n"), ["- file_read: new.ts"]).split("\n");
    expect(again[3]).toBe("- (7 older steps)");

    const longCommand = "npm   run " + "x".repeat(100);
    const history = [...task, ...step([{ name: "shell_execute", args: { command: longCommand }, result: "ok" }]), ...step([{ name: "file_read", result: "" }])];
    history.push(...Array.from({ length: 4 }, () => ({ role: "assistant" as const, content: "…" })));
    const dropped = dropOldTurns(history, 300, perMessage).messages[1].content;
    expect(dropped).toContain(`- shell_execute: npm run ${"x".repeat(77 - "npm run ".length)}...\n`);
  });
});
