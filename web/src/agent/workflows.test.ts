import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatClient, ChatMessage, ChatOptions, ChatResult, ToolDefinition as ClientTool } from "../chat/clients/types";
import { useChatStore } from "../chat/store";
import { conv } from "../chat/store/test_fixtures";
import { useModelStore } from "../models/model_store";
import { useSettingsStore } from "../stores/settings_store";
import { resetLaneForTests } from "../chat/lane";
import { drainApprovals, headApproval, resetApprovals } from "./approval_queue";
import { usePermissionStore } from "./permission_store";
import { createRunContext } from "./run_context";
import { ToolRegistry } from "./tool_registry";
import { runWorkflow, runWorkflowTool } from "./workflow_runner";
import type { PromptModel } from "./workflow_prompt_step";
import { answerWorkflowQuestion, useWorkflowQuestionStore } from "./workflow_questions";
import { BUILTIN_WORKFLOWS, migrateWorkflows, useAgentWorkflowStore, type Workflow, type WorkflowStep } from "./workflow_store";

const flow = (steps: WorkflowStep[], name = "Test"): Workflow => ({ id: name, name, description: "", icon: "", steps, variables: {}, isBuiltIn: false, createdAt: 0, updatedAt: 0 });
const ctx = () => createRunContext({ conversationId: "wf-conv", chatId: "wf-conv" });

function registry() {
  const r = new ToolRegistry();
  r.registerBuiltin({ name: "echo", description: "", category: "web", inputSchema: { type: "object" } }, async (args) => `echo ${String(args.text)}`);
  r.registerBuiltin({ name: "risky", description: "", category: "filesystem", inputSchema: { type: "object" } }, async () => "ran");
  return r;
}

interface Sent {
  kind: "stream" | "tools";
  messages: ChatMessage[];
  tools?: ClientTool[];
  options?: ChatOptions;
}

// A chat client that answers every request with the next scripted text and
// keeps what it was sent.
function scriptedModel(answers: (string | ChatResult)[], nativeTools = true): PromptModel & { sent: Sent[] } {
  const sent: Sent[] = [];
  const next = () => answers.shift() ?? "";
  const provider = {
    kind: "ollama",
    async *chatStream(_model: string, messages: ChatMessage[], options?: ChatOptions) {
      sent.push({ kind: "stream", messages, options });
      const answer = next();
      const text = typeof answer === "string" ? answer : answer.content;
      for (const piece of text.match(/[\s\S]{1,7}/g) ?? []) yield { content: piece };
      yield { done: true };
    },
    async chatWithTools(_model: string, messages: ChatMessage[], tools: ClientTool[], options?: ChatOptions) {
      sent.push({ kind: "tools", messages, tools, options });
      const answer = next();
      return typeof answer === "string" ? { content: answer, toolCalls: [] } : answer;
    },
  } as unknown as ChatClient;
  return { provider, modelId: "m", key: "m", nativeTools, sent };
}

const promptFlow = (allowedTools?: string[]) => flow([{ id: "p", type: "prompt", label: "p", prompt: "Say {{user_input}}", allowedTools }]);

beforeEach(() => {
  resetApprovals();
  resetLaneForTests();
  usePermissionStore.getState().resetToDefaults();
  useModelStore.setState({ activeModel: null });
});

describe("workflow store", () => {
  it("loads old or empty lists as the built-ins and puts missing built-ins in front", () => {
    expect(migrateWorkflows([], 1).map((w) => w.name)).toEqual(["Research Topic", "Summarize URL", "Code Review"]);
    const own = flow([], "Mine");
    expect(migrateWorkflows([BUILTIN_WORKFLOWS[1], own], 1).map((w) => w.name)).toEqual(["Research Topic", "Code Review", "Summarize URL", "Mine"]);
    expect(migrateWorkflows([own], 0)).toHaveLength(3);
  });

  it("never removes a built-in and duplicates as a copy", () => {
    const store = useAgentWorkflowStore.getState();
    store.removeWorkflow(BUILTIN_WORKFLOWS[0].id);
    const copyId = store.duplicateWorkflow(BUILTIN_WORKFLOWS[0].id)!;
    const copy = useAgentWorkflowStore.getState().getWorkflow(copyId)!;
    expect(copy).toMatchObject({ name: "Research Topic (copy)", isBuiltIn: false });
    useAgentWorkflowStore.getState().removeWorkflow(copyId);
    expect(useAgentWorkflowStore.getState().workflows.map((w) => w.name)).toEqual(["Research Topic", "Summarize URL", "Code Review"]);
  });
});

describe("workflow runner", () => {
  it("answers the first question from input and fills templates", async () => {
    const outcome = await runWorkflow(
      flow([
        { id: "a", type: "user_input", label: "q", userInputPrompt: "What?" },
        { id: "b", type: "tool", label: "t", toolName: "echo", toolArgTemplates: { text: "<{{user_input}}>{{missing}}" } },
      ]),
      { ctx: ctx(), input: "cats", registry: registry() },
    );
    expect(outcome).toMatchObject({ ok: true, completed: 2, total: 2, lastOutput: "echo <cats>" });
  });

  it("stops after 500 steps of a condition that loops back", async () => {
    const outcome = await runWorkflow(
      flow([
        { id: "a", type: "tool", label: "t", toolName: "echo", toolArgs: { text: "x" } },
        { id: "b", type: "condition", label: "c", condition: { source: "last_output", operator: "contains", value: "echo", thenStepId: "a" } },
      ]),
      { ctx: ctx(), registry: registry() },
    );
    expect(outcome.error).toBe("Workflow exceeded 500 steps, check for a condition that branches back on itself");
  });

  it("fails a tool step the user rejects", async () => {
    const pending = runWorkflow(flow([{ id: "a", type: "tool", label: "t", toolName: "risky" }]), { ctx: ctx(), registry: registry() });
    await vi.waitFor(() => expect(headApproval("wf-conv")?.toolName).toBe("risky"));
    drainApprovals("wf-conv");
    expect(await pending).toMatchObject({ ok: false, error: "User rejected tool call", failedAt: 1 });
  });

  it("refuses the fifth nested run and unknown names", async () => {
    expect(await runWorkflowTool({ name: "code review" }, { ...ctx(), workflowDepth: 5 })).toBe("Error: Maximum workflow nesting depth (5) exceeded");
    expect(await runWorkflowTool({ name: "nope" }, ctx())).toBe('Error: Workflow "nope" not found. Available: Research Topic, Summarize URL, Code Review');
    expect(await runWorkflowTool({ name: "CODE REVIEW" }, ctx())).toBe(
      'Error: Workflow "Code Review" starts by asking "Enter the file path to review:", and nothing can answer that while it runs. Call run_workflow again with an "input" argument that answers it.',
    );
    expect(await runWorkflowTool({ name: "code review", input: "a.ts" }, { ...ctx(), workflowDepth: 4 })).not.toMatch(/nesting/);
  });
});

describe("workflow prompt steps", () => {
  it.each([
    {
      name: "no tools allowed: a plain streamed answer without its thinking",
      allowed: [] as string[],
      native: true,
      answer: "<think>hmm</think>Hello cats",
      output: "Hello cats",
      kind: "stream",
      offered: undefined as string[] | undefined,
    },
    {
      name: "native tool calls run and their results follow the answer",
      allowed: ["echo"],
      native: true,
      answer: { content: "Looking.", toolCalls: [{ function: { name: "echo", arguments: { text: "hi" } } }] } as ChatResult,
      output: "Looking.\n[Tool: echo] echo hi",
      kind: "tools",
      offered: ["echo"],
    },
    {
      name: "without native tool calling the calls are read from the text",
      allowed: undefined,
      native: false,
      answer: 'Sure.\n<tool_call>\n{"name": "echo", "arguments": {"text": "hi"}}\n</tool_call>',
      output: "Sure.\n[Tool: echo] echo hi",
      kind: "stream",
      offered: undefined,
    },
  ])("$name", async ({ allowed, native, answer, output, kind, offered }) => {
    const model = scriptedModel([answer], native);
    const outcome = await runWorkflow(promptFlow(allowed), { ctx: ctx(), input: "cats", registry: registry(), model: () => model });
    expect(outcome).toMatchObject({ ok: true, lastOutput: output });
    const [sent] = model.sent;
    expect(sent.kind).toBe(kind);
    expect(sent.messages.at(-1)).toEqual({ role: "user", content: "Say cats" });
    if (offered) expect(sent.tools?.map((t) => t.function.name)).toEqual(offered);
    if (!native) {
      expect(sent.messages[0].role).toBe("system");
      expect(sent.messages[0].content).toContain('"name":"echo"');
      expect(sent.messages[0].content).toContain('"name":"risky"');
    } else {
      expect(sent.messages).toHaveLength(1);
    }
  });

  it("fails on an empty answer, a missing model and a rejected call", async () => {
    const empty = scriptedModel(["<think>only thinking</think>  "]);
    expect(await runWorkflow(promptFlow([]), { ctx: ctx(), registry: registry(), model: () => empty })).toMatchObject({
      ok: false,
      error: "The model returned no content for this prompt step.",
    });
    expect(await runWorkflow(promptFlow([]), { ctx: ctx(), registry: registry(), model: () => null })).toMatchObject({ ok: false, error: "No active model" });

    const asks = scriptedModel([{ content: "", toolCalls: [{ function: { name: "risky", arguments: {} } }] }]);
    const pending = runWorkflow(promptFlow(["risky"]), { ctx: ctx(), registry: registry(), model: () => asks });
    await vi.waitFor(() => expect(headApproval("wf-conv")?.toolName).toBe("risky"));
    drainApprovals("wf-conv");
    expect(await pending).toMatchObject({ ok: false, error: "Tool call rejected: risky was not approved.", failedAt: 1 });
  });

  it.each([
    { name: "no own length: the setting is capped at 8192", own: {}, setting: 20000, maxTokens: 8192, temperature: undefined },
    { name: "a shorter setting stands", own: {}, setting: 1000, maxTokens: 1000, temperature: undefined },
    { name: "the conversation's own length wins", own: { maxTokens: 20000, temperature: 0.2 }, setting: 0, maxTokens: 20000, temperature: 0.2 },
  ])("sends the conversation's sampling: $name", async ({ own, setting, maxTokens, temperature }) => {
    useChatStore.setState({ conversations: [conv([], { id: "wf-conv", sampling: own })] });
    const settings = useSettingsStore.getState().settings;
    useSettingsStore.setState({ settings: { ...settings, maxTokens: setting } });
    try {
      const model = scriptedModel(["ok"]);
      await runWorkflow(promptFlow([]), { ctx: ctx(), registry: registry(), model: () => model });
      expect(model.sent[0].options).toMatchObject({ maxTokens, conversationId: "wf-conv" });
      expect(model.sent[0].options?.temperature).toBe(temperature);
    } finally {
      useSettingsStore.setState({ settings });
      useChatStore.setState({ conversations: [] });
    }
  });
});

describe("workflow questions", () => {
  const asking = flow([
    { id: "a", type: "user_input", label: "first", userInputPrompt: "Topic?" },
    { id: "b", type: "user_input", label: "second", userInputPrompt: "More about {{user_input}}?" },
    { id: "c", type: "tool", label: "t", toolName: "echo", toolArgTemplates: { text: "{{user_input}}" } },
  ]);

  it("asks the user through the open questions and goes on with the answer", async () => {
    const pending = runWorkflow(asking, { ctx: ctx(), input: "cats", registry: registry() });
    await vi.waitFor(() => expect(useWorkflowQuestionStore.getState().questions).toHaveLength(1));
    const [question] = useWorkflowQuestionStore.getState().questions;
    expect(question).toMatchObject({ conversationId: "wf-conv", workflowName: "Test", prompt: "More about cats?" });
    answerWorkflowQuestion(question.id, "lions");
    expect(await pending).toMatchObject({ ok: true, lastOutput: "echo lions" });
    expect(useWorkflowQuestionStore.getState().questions).toEqual([]);
  });

  it("a stop while waiting cancels the question and the step", async () => {
    const stop = new AbortController();
    const pending = runWorkflow(asking, { ctx: ctx(), input: "cats", registry: registry(), signal: stop.signal });
    await vi.waitFor(() => expect(useWorkflowQuestionStore.getState().questions).toHaveLength(1));
    stop.abort();
    expect(await pending).toMatchObject({ ok: false, error: "Cancelled", failedAt: 2 });
    expect(useWorkflowQuestionStore.getState().questions).toEqual([]);
  });
});
