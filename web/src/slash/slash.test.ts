import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAgentModeStore } from "../agent/agent_mode_store";
import { READ_ONLY_SHELL_HINT } from "../agent/shell_command_classify";
import { sendMessage, stopGeneration } from "../chat/send";
import { useChatStore } from "../chat/store";
import { conv } from "../chat/store/test_fixtures";
import { markConversationStopped, clearConversationStopped, useAgentLoopStore, useRunStore } from "../runs/run_store";
import { useSettingsStore } from "../stores/settings_store";
import {
  GOAL_KEY,
  READ_ONLY_RULE,
  SLASH_COMMAND_TABLE,
  afterLoopPass,
  answerEndsLoop,
  answerGoalCommand,
  formatLoopInterval,
  loopPassLabel,
  parseLoopArgs,
  parseSlashCommand,
  resetLoopsForTests,
  runAgentSlashCommand,
  setSlashAgentRunner,
  standingGoalSection,
  stopLoop,
  useGoalStore,
  type SlashAgentOptions,
  type SlashAgentOutcome,
} from ".";

describe("command table", () => {
  it("lists the 23 commands in order with their read-only flags and scopes", () => {
    expect(SLASH_COMMAND_TABLE.map((command) => command.name)).toEqual([
      "compact", "goal", "loop", "plan", "explain", "find", "diff", "log", "todo", "fix", "types", "test",
      "refactor", "clean", "optimize", "review", "security", "deps", "commit", "pr", "undo", "docs", "init",
    ]);
    expect(SLASH_COMMAND_TABLE.filter((command) => command.readOnly).map((command) => command.name)).toEqual([
      "plan", "explain", "find", "diff", "todo", "review", "security",
    ]);
    expect(SLASH_COMMAND_TABLE.filter((command) => command.scope === "chat").map((command) => command.name)).toEqual(["compact"]);
    expect(SLASH_COMMAND_TABLE.find((command) => command.name === "init")?.argHint).toBe("");
  });

  it.each([
    { text: "/review", agent: false, name: null },
    { text: "/review src/a.ts", agent: true, name: "review", args: "src/a.ts" },
    { text: "/compact", agent: false, name: "compact", args: "", expanded: "compact" },
    { text: "  /COMPACT   the API part ", agent: false, name: "compact", args: "the API part", expanded: "compact: focus on the API part" },
    { text: "/goal", agent: true, name: "goal", args: "", expanded: "goal: read" },
    { text: "/goal OFF", agent: true, name: "goal", args: "OFF", expanded: "goal: clear" },
    { text: "/goal Ship it", agent: true, name: "goal", args: "Ship it", expanded: "goal: set Ship it" },
    { text: "/goal Ship it", agent: false, name: null },
    { text: "/unknown thing", agent: true, name: null },
    { text: "/ review", agent: true, name: null },
    { text: "/1fix", agent: true, name: null },
    { text: "please /fix this", agent: true, name: null },
  ])("$text (agent $agent)", ({ text, agent, name, args, expanded }) => {
    const parsed = parseSlashCommand(text, agent);
    if (name === null) {
      expect(parsed).toBeNull();
      return;
    }
    expect(parsed?.command.name).toBe(name);
    expect(parsed?.args).toBe(args);
    if (expanded !== undefined) expect(parsed?.expanded).toBe(expanded);
  });

  it("names the arguments or a default, and read-only texts carry the read-only rule and the shell hint", () => {
    const expand = (text: string) => parseSlashCommand(text, true)!.expanded;
    expect(expand("/fix")).toContain("the task the user just described");
    expect(expand("/fix TypeError in cart.ts")).toContain("TypeError in cart.ts");
    expect(expand("/review")).toContain("the current uncommitted changes");
    expect(expand("/diff")).toContain("the current uncommitted changes");
    expect(expand("/test")).toContain("the project");
    for (const command of SLASH_COMMAND_TABLE.filter((entry) => !entry.local)) {
      const text = command.build("");
      expect(text.includes(`${READ_ONLY_RULE} ${READ_ONLY_SHELL_HINT}`)).toBe(command.readOnly);
    }
  });
});

describe("loop interval", () => {
  it.each([
    ["90 fix the flaky test", 1_800_000, "fix the flaky test"],
    ["1h30m ship it", 1_800_000, "ship it"],
    ["1 h 5 min: tidy", 1_800_000, "tidy"],
    ["45s check the build", 45_000, "check the build"],
    ["10sec,deploy", 10_000, "deploy"],
    ["2 min - watch the logs", 120_000, "watch the logs"],
    ["3m", 180_000, ""],
    ["5 more tests", 300_000, "more tests"],
    ["fix the test", 5_000, "fix the test"],
    ["", 5_000, ""],
    ["0s x", 5_000, "x"],
    ["45sx", 5_000, "45sx"],
  ])("%j", (args, intervalMs, task) => {
    expect(parseLoopArgs(args)).toEqual({ intervalMs, task });
  });

  it.each([
    [45_000, "45s"],
    [300_000, "5m"],
    [1_800_000, "30m"],
    [7_200_000, "2h"],
    [5_400_000, "1h 30m"],
  ])("%d ms reads %s", (ms, text) => {
    expect(formatLoopInterval(ms)).toBe(text);
  });

  it.each([
    ["All green.\nLOOP_DONE", true],
    ["LOOP_DONE, though LOOP_CONTINUE", false],
    ["LOOP_CONTINUE", false],
    ["NOT_LOOP_DONE_YET", false],
    ["nothing said", false],
  ])("%j ends the loop: %s", (answer, ends) => {
    expect(answerEndsLoop(answer)).toBe(ends);
  });
});

describe("standing goal", () => {
  beforeEach(() => useGoalStore.setState({ goals: {} }));

  it("answers the four forms and trims a long goal to 500 characters", () => {
    expect(answerGoalCommand("c1", "")).toBe("No goal set for this session. Use /goal <objective> to set one and it will steer every following turn.");
    expect(answerGoalCommand("c1", "clear")).toBe("There was no goal to clear.");
    expect(answerGoalCommand("c1", "  Ship the beta  ")).toBe(
      "Goal set:\n\nShip the beta\n\nEvery following turn in this session will see it. /goal clear drops it.",
    );
    expect(answerGoalCommand("c1", "")).toBe("Current goal:\n\nShip the beta\n\nUse /goal clear to drop it, or /goal <new objective> to replace it.");
    expect(answerGoalCommand("c1", "RESET")).toBe("Goal cleared. Following turns go back to taking each request on its own.");
    expect(useGoalStore.getState().goalFor("c1")).toBeUndefined();

    const long = "x".repeat(600);
    expect(answerGoalCommand("c1", long)).toBe(
      `Goal set:\n\n${"x".repeat(500)}\n\nTrimmed to 500 characters so it fits in every prompt. Every following turn in this session will see it. /goal clear drops it.`,
    );
    expect(useGoalStore.getState().goalFor("c1")?.text).toHaveLength(500);
  });

  it("builds the block for the conversation that has a goal only, and persists it", () => {
    answerGoalCommand("c1", "Ship it");
    expect(standingGoalSection("c2")).toBe("");
    expect(standingGoalSection("c1")).toBe(
      "\n\n## Standing goal\nThe user set this objective for this session:\n\nShip it\n\nKeep it in view. When a step moves toward it, say which part it moved. If the current request pulls away from it, do the request anyway and note the tension in one line. Do not announce the goal back to the user every turn.",
    );
    expect(JSON.parse(localStorage.getItem(GOAL_KEY) ?? "{}").state.goals.c1.text).toBe("Ship it");
  });

  it("goes with its conversation when that is deleted", async () => {
    useChatStore.setState({ conversations: [conv([], { id: "gone" }), conv([], { id: "kept" })], activeConversationId: "kept" });
    answerGoalCommand("gone", "Ship it");
    answerGoalCommand("kept", "Stay");
    await useChatStore.getState().deleteConversation("gone");
    expect(useGoalStore.getState().goalFor("gone")).toBeUndefined();
    expect(useGoalStore.getState().goalFor("kept")?.text).toBe("Stay");
  });

  it("drops malformed stored goals on load", async () => {
    localStorage.setItem(
      GOAL_KEY,
      JSON.stringify({ state: { goals: { ok: { text: " keep ", setAt: 5 }, empty: { text: "  " }, bad: 7, wrong: { text: 3 } } }, version: 0 }),
    );
    await useGoalStore.persist.rehydrate();
    expect(useGoalStore.getState().goals).toEqual({ ok: { text: "keep", setAt: 5 } });
  });
});

describe("slash turns and loop passes", () => {
  let calls: Array<{ id: string; text: string; options: SlashAgentOptions }>;
  let answers: SlashAgentOutcome[];

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    answers = [];
    setSlashAgentRunner(async (id, text, options) => {
      calls.push({ id, text, options });
      return answers.shift() ?? { answer: "LOOP_CONTINUE" };
    });
    useChatStore.setState({ conversations: [conv([], { id: "c1" }), conv([], { id: "c2" })], activeConversationId: "c1" });
    useSettingsStore.getState().updateSettings({ loopMaxPasses: 0 });
    useGoalStore.setState({ goals: {} });
  });
  afterEach(() => {
    resetLoopsForTests();
    stopLoop("c1");
    clearConversationStopped("c1");
    useRunStore.setState({ generating: {} });
    setSlashAgentRunner(null);
    vi.useRealTimers();
  });

  const messages = () => useChatStore.getState().conversations.find((entry) => entry.id === "c1")!.messages;

  it("answers /goal itself and sends other commands expanded with the typed text shown", async () => {
    expect(await runAgentSlashCommand("c1", { text: "/goal Ship it" })).toBe(true);
    expect(calls).toHaveLength(0);
    expect(messages().map((message) => [message.role, message.content.split("\n")[0]])).toEqual([
      ["user", "/goal Ship it"],
      ["assistant", "Goal set:"],
    ]);

    expect(await runAgentSlashCommand("c1", { text: "/review src/cart.ts" })).toBe(true);
    expect(calls[0].text).toContain("src/cart.ts");
    expect(calls[0].options).toMatchObject({ displayContent: "/review src/cart.ts", readOnly: true, createTools: false });

    expect(await runAgentSlashCommand("c1", { text: "/compact" })).toBe(false);
    expect(await runAgentSlashCommand("c1", { text: "/nope" })).toBe(false);
  });

  it("runs pass 1, a second pass shown with its cap, and ends on LOOP_DONE", async () => {
    useSettingsStore.getState().updateSettings({ loopMaxPasses: 5 });
    answers = [{ answer: "step one\nLOOP_CONTINUE" }, { answer: "verified by npm test\nLOOP_DONE" }];
    await runAgentSlashCommand("c1", { text: "/loop 2s fix the test" });
    expect(calls[0].text.startsWith("Work on this: fix the test\n\n")).toBe(true);
    expect(calls[0].text).toContain("roughly every 2s");
    expect(calls[0].options).toMatchObject({ displayContent: "/loop 2s fix the test", loop: { pass: 1, intervalMs: 2000, task: "fix the test" } });
    expect(useAgentLoopStore.getState().loops.c1).toMatchObject({ pass: 1, cap: 5, intervalMs: 2000 });

    await vi.advanceTimersByTimeAsync(1999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
    expect(calls[1].options.displayContent).toBe("pass 2 of 5");
    expect(calls[1].text.startsWith("This is pass 2 of a loop on this task:\n\nfix the test\n\n")).toBe(true);
    expect(calls[1].text.endsWith("Be concise in text; the work happens in tool calls. Reply in the user's language.")).toBe(true);
    expect(useAgentLoopStore.getState().loops.c1).toBeUndefined();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(2);
  });

  it("works on the just-described task when /loop has no task", async () => {
    await runAgentSlashCommand("c1", { text: "/loop" });
    expect(calls[0].text.startsWith("Work on this: the task the user just described\n\n")).toBe(true);
    expect(calls[0].options.loop?.intervalMs).toBe(5000);
  });

  it.each([
    { name: "the pass limit", setup: () => useSettingsStore.getState().updateSettings({ loopMaxPasses: 1 }), outcome: { answer: "LOOP_CONTINUE" },
      step: "limit", notice: "Stopped after 1 passes, which is the limit set in Settings. What is above is where it got to. Raise the limit or set it to unlimited to keep going." },
    { name: "credits", setup: () => undefined, outcome: { answer: "", endReason: "credits" as const },
      step: "ended", notice: "The loop stopped because the run was out of Velta-Cores. Start it again once that is sorted." },
    { name: "sign-out", setup: () => undefined, outcome: { answer: "", endReason: "signed_out" as const },
      step: "ended", notice: "The loop stopped because the run was signed out of Velto Cloud. Start it again once that is sorted." },
    { name: "a flash time-out", setup: () => undefined, outcome: { answer: "", endReason: "flash_timeout" as const },
      step: "ended", notice: "The loop stopped because the run was flash timeout. Start it again once that is sorted." },
  ])("ends after a pass on $name", async ({ setup, outcome, step, notice }) => {
    setup();
    useAgentLoopStore.getState().start({ conversationId: "c1", pass: 1, cap: 0, task: "t", intervalMs: 5000, nextAt: 0 });
    expect(afterLoopPass("c1", outcome)).toBe(step);
    expect(useAgentLoopStore.getState().loops.c1).toBeUndefined();
    expect(messages().at(-1)?.content).toBe(notice);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toHaveLength(0);
  });

  it("leaves a stopped conversation alone after its pass", () => {
    useAgentLoopStore.getState().start({ conversationId: "c1", pass: 1, cap: 0, task: "t", intervalMs: 5000, nextAt: 0 });
    markConversationStopped("c1");
    expect(afterLoopPass("c1", { answer: "LOOP_CONTINUE" })).toBe("stopped");
  });

  it.each([
    { name: "stopped", change: () => markConversationStopped("c1") },
    { name: "busy", change: () => useRunStore.setState({ generating: { c1: true } }) },
    { name: "no longer active", change: () => useChatStore.setState({ activeConversationId: "c2" }) },
  ])("clears the loop instead of a pass when the conversation is $name", async ({ change }) => {
    useAgentLoopStore.getState().start({ conversationId: "c1", pass: 1, cap: 0, task: "t", intervalMs: 5000, nextAt: 0 });
    expect(afterLoopPass("c1", { answer: "LOOP_CONTINUE" })).toBe("scheduled");
    change();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(0);
    expect(useAgentLoopStore.getState().loops.c1).toBeUndefined();
  });

  it("clears the pending pass when the agent is stopped", async () => {
    useAgentLoopStore.getState().start({ conversationId: "c1", pass: 1, cap: 0, task: "t", intervalMs: 5000, nextAt: 0 });
    afterLoopPass("c1", { answer: "LOOP_DONE and LOOP_CONTINUE" });
    stopLoop("c1");
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(0);
    expect(useAgentLoopStore.getState().loops.c1).toBeUndefined();
  });

  it("routes /goal from the composer in agent mode, and Stop clears a pending pass", async () => {
    useAgentModeStore.getState().setAgentModeActive("c1", true);
    await sendMessage({ text: "/goal Keep the API stable" });
    expect(calls).toHaveLength(0);
    expect(useGoalStore.getState().goalFor("c1")?.text).toBe("Keep the API stable");

    await sendMessage({ text: "/loop 1m keep going" });
    expect(calls).toHaveLength(1);
    expect(useAgentLoopStore.getState().loops.c1?.intervalMs).toBe(60_000);
    stopGeneration();
    expect(useAgentLoopStore.getState().loops.c1).toBeUndefined();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(1);
    useAgentModeStore.getState().setAgentModeActive("c1", false);
  });

  it("labels passes with and without a cap", () => {
    expect(loopPassLabel(2, 5)).toBe("pass 2 of 5");
    expect(loopPassLabel(3, 0)).toBe("pass 3");
  });
});
