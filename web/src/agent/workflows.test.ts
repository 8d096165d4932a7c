import { beforeEach, describe, expect, it, vi } from "vitest";
import { useModelStore } from "../models/model_store";
import { resetLaneForTests } from "../chat/lane";
import { drainApprovals, headApproval, resetApprovals } from "./approval_queue";
import { usePermissionStore } from "./permission_store";
import { createRunContext } from "./run_context";
import { ToolRegistry } from "./tool_registry";
import { runWorkflow, runWorkflowTool } from "./workflow_runner";
import { BUILTIN_WORKFLOWS, migrateWorkflows, useAgentWorkflowStore, type Workflow, type WorkflowStep } from "./workflow_store";

const flow = (steps: WorkflowStep[], name = "Test"): Workflow => ({ id: name, name, description: "", icon: "", steps, variables: {}, isBuiltIn: false, createdAt: 0, updatedAt: 0 });
const ctx = () => createRunContext({ conversationId: "wf-conv", chatId: "wf-conv" });

function registry() {
  const r = new ToolRegistry();
  r.registerBuiltin({ name: "echo", description: "", category: "web", inputSchema: { type: "object" } }, async (args) => `echo ${String(args.text)}`);
  r.registerBuiltin({ name: "risky", description: "", category: "filesystem", inputSchema: { type: "object" } }, async () => "ran");
  return r;
}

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
