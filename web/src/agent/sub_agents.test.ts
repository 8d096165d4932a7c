import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatClient, ChatMessage, ChatResult } from "../chat/clients/types";
import { resetLaneForTests, runInLane } from "../chat/lane";
import { useAgentTaskStore } from "../runs/agent_task_store";
import { fanoutDirective, parseFanoutRequest, resolveRequestedModel } from "./agent_fanout";
import { usePermissionStore } from "./permission_store";
import { createRunContext } from "./run_context";
import {
  BudgetTracker,
  PLAN_NUDGE,
  capFromSetting,
  configureSubAgents,
  delegateTask,
  messageAgent,
  backgroundReport,
  markStopPressed,
  resetSubAgentsForTests,
  runSubAgent,
  setConcurrencyLimit,
} from "./sub_agents";
import { ToolRegistry } from "./tool_registry";

type Script = (messages: ChatMessage[]) => ChatResult | Promise<ChatResult>;

function scriptedClient(script: Script): ChatClient & { seen: ChatMessage[][] } {
  const seen: ChatMessage[][] = [];
  return {
    kind: "ollama",
    seen,
    chatWithTools: async (_model: string, messages: ChatMessage[]) => {
      seen.push(messages.map((m) => ({ ...m })));
      return script(messages);
    },
  } as unknown as ChatClient & { seen: ChatMessage[][] };
}

const say = (content: string): ChatResult => ({ content, toolCalls: [] });
const call = (name: string, args: Record<string, unknown> = {}): ChatResult => ({ content: "", toolCalls: [{ function: { name, arguments: args } }] });

function setup(script: Script, lane: "local" | "cloud" = "cloud", limits = { maxToolCalls: 10, maxIterations: 5 }) {
  const client = scriptedClient(script);
  const registry = new ToolRegistry();
  registry.registerBuiltin({ name: "web_search", description: "", category: "web", inputSchema: { type: "object" } }, async (args) => `hits for ${String(args.q)}`);
  const notices: string[] = [];
  configureSubAgents({
    registry: () => registry,
    activeModel: () => "ollama:qwen3:8b",
    installedModels: () => [{ name: "ollama:qwen3:8b", model: "qwen3:8b" }, { name: "ollama:llama3.2:3b", model: "llama3.2:3b" }],
    clientFor: () => ({ provider: client, modelId: "m" }),
    laneOf: () => lane,
    notify: (_c, text) => notices.push(text),
    limits: () => limits,
  });
  return { client, notices };
}

const ctx = () => createRunContext({ conversationId: "conv", chatId: "conv" });

beforeEach(() => {
  resetSubAgentsForTests();
  resetLaneForTests();
  useAgentTaskStore.setState({ byConv: {} });
  usePermissionStore.getState().resetToDefaults();
});
afterEach(() => configureSubAgents(null));

describe("sub-agent loop", () => {
  it("nudges a plan announcement once and ends on the second", async () => {
    const { client } = setup(() => say("Let me search the web for that."));
    const answer = await runSubAgent({ goal: "g", budget: new BudgetTracker(10, 5), ctx: ctx() });
    expect(answer).toBe("Let me search the web for that.");
    expect(client.seen).toHaveLength(2);
    expect(client.seen[1].at(-1)).toEqual({ role: "user", content: PLAN_NUDGE });
    expect(client.seen[0][0].content).toMatch(/^You are a focused sub-agent\..*\n\nThis machine runs Linux and shell_execute runs bash\./s);
  });

  it("does not start the sixth iteration and answers with the raw material", async () => {
    let n = 0;
    const { client } = setup(() => call("web_search", { q: ++n }));
    const answer = await runSubAgent({ goal: "g", budget: new BudgetTracker(0, 5), ctx: ctx() });
    expect(client.seen).toHaveLength(5);
    expect(answer).toMatch(/^\[Agent halted: ReAct loop iteration cap reached \(5 \/ 5\)\..*\] Raw material gathered before the stop \(not an answer, verify before using\):\n\nhits for 1\n\n---\n\nhits for 2/s);
  });

  it("halts on the tool-call budget and reads odd caps", async () => {
    setup(() => ({ content: "", toolCalls: [1, 2, 3].map((q) => ({ function: { name: "web_search", arguments: { q } } })) }));
    const answer = await runSubAgent({ goal: "g", budget: new BudgetTracker(3, 5), ctx: ctx() });
    expect(answer).toMatch(/^\[Agent halted: tool-call budget reached \(3 \/ 3\)\. Narrow the task, or raise the cap under Settings → Agent → Sub-agents\.\]/);
    expect([capFromSetting(-2, 10), capFromSetting(2.7, 10), capFromSetting(0, 10), capFromSetting("x", 5)]).toEqual([10, 2, 0, 5]);
  });

  it("refuses an unknown model and has no model without an active one", async () => {
    setup(() => say("x"));
    expect(await runSubAgent({ goal: "g", budget: new BudgetTracker(1, 1), ctx: ctx(), model: "mistral" })).toBe(
      'Error: the model "mistral" is not installed here, so this sub-agent did not run. Installed: ollama:qwen3:8b, ollama:llama3.2:3b.',
    );
  });
});

describe("delegate_task", () => {
  it("holds four at once unless the user asked for more", async () => {
    const gates: (() => void)[] = [];
    setup(() => new Promise<ChatResult>((resolve) => gates.push(() => resolve(say("done")))));
    const running = [1, 2, 3, 4].map((i) => delegateTask({ goal: `g${i}` }, ctx()));
    await vi.waitFor(() => expect(gates).toHaveLength(4));
    expect(await delegateTask({ goal: "g5" }, ctx())).toBe(
      "Error: Maximum sub-agent concurrency (4) reached. Wait for a running sub-agent to finish, or continue the task yourself.",
    );
    setConcurrencyLimit("conv", 6);
    const more = [5, 6].map((i) => delegateTask({ goal: `g${i}` }, ctx()));
    await vi.waitFor(() => expect(gates).toHaveLength(6));
    expect(await delegateTask({ goal: "g7" }, ctx())).toMatch(/concurrency \(6\)/);
    gates.forEach((open) => open());
    expect(await Promise.all([...running, ...more])).toEqual(Array(6).fill("done"));
    expect(await delegateTask({ goal: " " }, ctx())).toBe('Error: delegate_task requires a "goal" argument.');
  });

  it("runs a background task to its notice and answers messages to it once finished", async () => {
    const { notices } = setup(() => say("the answer"));
    const started = await delegateTask({ goal: "find it", background: true }, ctx());
    const id = /^Started background task (task-\d+-[0-9a-z]{6})\./.exec(started)![1];
    await vi.waitFor(() => expect(notices).toEqual([`Background agent [${id}] finished: find it\nthe answer`]));
    expect(await messageAgent({ task_id: id, message: "more" }, ctx())).toBe(
      `Task ${id} is already finished; it cannot take new instructions. Its answer: the answer`,
    );
    expect(await messageAgent({ task_id: id, message: "more" }, { ...ctx(), conversationId: "other" })).toBe(`Error: task ${id} belongs to another conversation.`);
    expect(backgroundReport("conv")).toMatch(new RegExp(`^\\[background-task\\]\\n\\[${id}\\] ok \\(\\d+s\\), find it\\nthe answer\\n\\[/background-task\\]$`));
    expect(backgroundReport("conv")).toBeNull();
  });

  it("after Stop a background task is cancelled before it starts, until the next run clears the mark", async () => {
    const { notices } = setup(() => say("the answer"));
    markStopPressed("conv", true);
    const refused = await delegateTask({ goal: "late", background: true }, ctx());
    const id = /^Task (task-\S+) was cancelled before it started \(Stop was pressed\)\.$/.exec(refused)![1];
    expect(useAgentTaskStore.getState().get(id)).toMatchObject({
      status: "cancelled",
      output: "Cancelled before it could start: the user pressed Stop while this task was still being scheduled.",
    });
    markStopPressed("conv", false);
    expect(await delegateTask({ goal: "now", background: true }, ctx())).toMatch(/^Started background task /);
    await vi.waitFor(() => expect(notices).toHaveLength(1));
  });

  it("cancels a background task while it waits for the local lane", async () => {
    const { notices } = setup(() => say("never"), "local");
    let release!: () => void;
    const holder = runInLane({ conversationId: "other", lane: "local" }, () => new Promise<void>((resolve) => (release = resolve)));
    const started = await delegateTask({ goal: "wait", background: true }, ctx());
    const id = /task-\S+?(?=\.)/.exec(started)![0];
    expect(useAgentTaskStore.getState().get(id)?.status).toBe("queued");
    expect(useAgentTaskStore.getState().cancelAll("conv")).toBe(1);
    release();
    await holder;
    await vi.waitFor(() =>
      expect(notices).toEqual([`Background agent [${id}] cancelled: wait\nCancelled before it could start: Stop was pressed while it was waiting for the local lane.`]),
    );
  });
});

describe("fan-out", () => {
  const models = [{ name: "ollama:qwen3:8b", model: "qwen3:8b" }, { name: "ollama:llama3.2:3b" }];
  it.each([
    ["Bitte starte drei Agenten", { count: 3, modelPhrase: "", clamped: false }],
    ["use 4 qwen3 agents for this", { count: 4, modelPhrase: "qwen3", clamped: false }],
    ["spawn 20 sub-agents", { count: 12, modelPhrase: "", clamped: true }],
    ["hello agent", null],
    ["0 agents", null],
  ])("%j", (text, request) => expect(parseFanoutRequest(text)).toEqual(request));

  it("names the resolved model or the missing one", () => {
    expect(resolveRequestedModel("qwen3", models)?.name).toBe("ollama:qwen3:8b");
    expect(fanoutDirective({ count: 4, modelPhrase: "qwen3", clamped: false }, "ollama:qwen3:8b", [])).toMatch(/ Pass model: "ollama:qwen3:8b" on every one of those calls\.$/);
    expect(fanoutDirective({ count: 12, modelPhrase: "gpt9", clamped: true }, null, ["a", "b"])).toMatch(
      /The model "gpt9" is not installed here.*\(a, b\).* They asked for more than 12; 12 is the most that run at once here\. Say so in your answer\.$/,
    );
  });
});
