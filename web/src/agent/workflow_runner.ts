// Runs a saved workflow step by step: prompts to the active model, tool
// steps through the tool layer, conditions, loops, questions to the user and
// memory saves. run_workflow starts it from a chat.
import { laneOfModel, runInLane } from "../chat/lane";
import { useMemoryStore } from "../memory";
import { useModelStore } from "../models/model_store";
import { getToolRegistry, provideBuiltinExecutor } from "./tool_layer";
import type { ToolRegistry } from "./tool_registry";
import { runToolCalls, toolResultText } from "./tool_turn";
import { activePromptModel, runPromptStep, type PromptModel } from "./workflow_prompt_step";
import { askWorkflowUser } from "./workflow_questions";
import { errorMessage } from "./tool_text";
import type { RunContext, ToolArgs } from "./types";
import { useAgentWorkflowStore, type Workflow, type WorkflowStep } from "./workflow_store";

export const MAX_WORKFLOW_DEPTH = 5;
export const MAX_WORKFLOW_STEPS = 500;
const MAX_LOOP = 100;

export interface WorkflowRunOptions {
  ctx: RunContext;
  signal?: AbortSignal;
  input?: string;
  depth?: number;
  registry?: ToolRegistry;
  /** Waits for the user's answer to a user_input step; null when stopped.
   *  By default the question goes to the workflow view (`askWorkflowUser`). */
  askUser?: (prompt: string) => Promise<string | null>;
  /** The model behind prompt steps; the active model's client by default. */
  model?: () => PromptModel | null;
  /** Told when a step of the workflow starts and when it ends. */
  onStep?: (event: WorkflowStepEvent) => void;
}

export interface WorkflowStepEvent {
  /** The step's position in the workflow's list. */
  index: number;
  status: "running" | "done" | "failed";
  args?: ToolArgs;
  output?: string;
  error?: string;
}

export interface WorkflowOutcome {
  ok: boolean;
  completed: number;
  total: number;
  lastOutput: string;
  memoryOutput?: string;
  error?: string;
  failedAt?: number;
}

export function fillTemplate(template: string, variables: Record<string, string>): string {
  return template.replace(/\{\{(\w+)\}\}/g, (_m, name: string) => variables[name] ?? "");
}

function compare(step: NonNullable<WorkflowStep["condition"]>, variables: Record<string, string>): boolean {
  const actual = variables[step.source] ?? "";
  const value = fillTemplate(step.value ?? "", variables);
  const truthy = actual.trim() !== "" && actual.trim() !== "false" && actual.trim() !== "0";
  switch (step.operator) {
    case "contains":
      return actual.includes(value);
    case "not_contains":
      return !actual.includes(value);
    case "equals":
      return actual === value;
    case "not_equals":
      return actual !== value;
    case "truthy":
      return truthy;
    default:
      return !truthy;
  }
}

function stepArgs(step: WorkflowStep, variables: Record<string, string>): ToolArgs {
  const args: ToolArgs = { ...(step.toolArgs ?? {}) };
  for (const [key, template] of Object.entries(step.toolArgTemplates ?? {})) args[key] = fillTemplate(template, variables);
  return args;
}

type StepResult = { ok: true; output: string } | { ok: false; error: string };

export async function runWorkflow(workflow: Workflow, options: WorkflowRunOptions): Promise<WorkflowOutcome> {
  const depth = options.depth ?? 0;
  const total = workflow.steps.length;
  if (depth >= MAX_WORKFLOW_DEPTH) return { ok: false, completed: 0, total, lastOutput: "", error: `Maximum workflow nesting depth (${MAX_WORKFLOW_DEPTH}) exceeded` };
  const registry = options.registry ?? getToolRegistry();
  const variables: Record<string, string> = { ...workflow.variables };
  if (options.input !== undefined) {
    variables.user_input = options.input;
    variables.last_output = options.input;
  }
  let inputUnused = options.input !== undefined;
  let memoryOutput: string | undefined;
  let answerOutput = options.input ?? "";
  const byId = new Map(workflow.steps.map((s, i) => [s.id, i]));
  const ctx: RunContext = { ...options.ctx, workflowDepth: depth + 1 };
  const askUser =
    options.askUser ?? ((prompt: string) => askWorkflowUser({ conversationId: ctx.conversationId, workflowName: workflow.name, prompt }, options.signal));

  const runStep = async (step: WorkflowStep): Promise<StepResult> => {
    switch (step.type) {
      case "prompt":
        return runPromptStep({
          prompt: fillTemplate(step.prompt ?? "", variables),
          allowedTools: step.allowedTools,
          model: (options.model ?? activePromptModel)(),
          registry,
          ctx,
          signal: options.signal,
        });
      case "tool": {
        if (!step.toolName) return { ok: false, error: "Tool step missing toolName" };
        if (options.signal?.aborted) return { ok: false, error: `Cancelled: the run was stopped before ${step.toolName} could run.` };
        const args = stepArgs(step, variables);
        const [result] = await runToolCalls([{ id: `wf-${Date.now()}`, name: step.toolName, args }], { registry, ctx, signal: options.signal });
        const text = toolResultText(result);
        if (result.status === "rejected" || result.status === "failed" || text.startsWith("Error:")) return { ok: false, error: result.error ?? text };
        return { ok: true, output: text };
      }
      case "condition":
        return { ok: true, output: step.condition && compare(step.condition, variables) ? "true" : "false" };
      case "loop": {
        const outputs: string[] = [];
        const cap = Math.min(MAX_LOOP, Math.max(0, step.loop?.maxIterations ?? 0));
        for (let pass = 0; pass < cap; pass++) {
          for (const id of step.loop?.bodyStepIds ?? []) {
            const index = byId.get(id);
            if (index === undefined) continue;
            const result = await runStep(workflow.steps[index]);
            if (!result.ok) return result;
            variables.last_output = result.output;
            outputs.push(result.output);
          }
          if (step.loop?.condition && !compare(step.loop.condition, variables)) break;
        }
        return { ok: true, output: outputs.join("\n") };
      }
      case "user_input": {
        let answer: string | null;
        if (inputUnused) {
          inputUnused = false;
          answer = options.input ?? "";
        } else {
          answer = options.signal?.aborted ? null : await askUser(fillTemplate(step.userInputPrompt || "Enter input:", variables));
        }
        if (answer === null) return { ok: false, error: "Cancelled" };
        variables.user_input = answer;
        return { ok: true, output: answer };
      }
      case "memory_save": {
        const save = step.memorySave;
        const title = fillTemplate(save?.titleTemplate ?? "", variables).slice(0, 60);
        const content = fillTemplate(save?.contentTemplate ?? "", variables);
        useMemoryStore.getState().addMemory({
          type: (save?.type ?? "reference") as never,
          title,
          description: content.slice(0, 120),
          content,
          tags: save?.tags && save.tags.length > 0 ? save.tags : ["workflow"],
          source: ctx.conversationId ?? "workflow",
        });
        memoryOutput = `Saved to memory: ${title}`;
        return { ok: true, output: memoryOutput };
      }
      default:
        return { ok: false, error: `Unknown step type` };
    }
  };

  let index = 0;
  let executed = 0;
  let completed = 0;
  while (index < workflow.steps.length) {
    if (executed >= MAX_WORKFLOW_STEPS) {
      return { ok: false, completed, total, lastOutput: variables.last_output ?? "", error: "Workflow exceeded 500 steps, check for a condition that branches back on itself", failedAt: index + 1 };
    }
    executed += 1;
    const step = workflow.steps[index];
    const args = step.type === "tool" ? stepArgs(step, variables) : undefined;
    options.onStep?.({ index, status: "running", args });
    let result: StepResult;
    try {
      result = await runStep(step);
    } catch (error) {
      result = { ok: false, error: errorMessage(error) };
    }
    options.onStep?.(result.ok ? { index, status: "done", args, output: result.output } : { index, status: "failed", args, error: result.error });
    if (!result.ok) return { ok: false, completed, total, lastOutput: variables.last_output ?? "", error: result.error, failedAt: index + 1, memoryOutput };
    completed += 1;
    if (step.type !== "condition" && result.output) variables.last_output = result.output;
    if (step.type !== "condition" && step.type !== "memory_save" && result.output) answerOutput = result.output;
    if (step.type === "user_input") variables.last_output = result.output;
    if (step.type === "condition") {
      const target = result.output === "true" ? step.condition?.thenStepId : step.condition?.elseStepId;
      const next = target !== undefined ? byId.get(target) : undefined;
      index = next ?? index + 1;
    } else {
      index += 1;
    }
  }
  return { ok: true, completed: Math.min(completed, total), total, lastOutput: answerOutput, memoryOutput };
}

export async function runWorkflowTool(args: ToolArgs, ctx: RunContext, signal?: AbortSignal): Promise<string> {
  const depth = ctx.workflowDepth ?? 0;
  if (depth >= MAX_WORKFLOW_DEPTH) return `Error: Maximum workflow nesting depth (${MAX_WORKFLOW_DEPTH}) exceeded`;
  const name = typeof args.name === "string" ? args.name.trim() : "";
  const workflows = useAgentWorkflowStore.getState().workflows;
  const workflow = workflows.find((w) => w.name.toLowerCase() === name.toLowerCase());
  if (!workflow) return `Error: Workflow "${name}" not found. Available: ${workflows.map((w) => w.name).join(", ")}`;
  const input = typeof args.input === "string" ? args.input : undefined;
  const first = workflow.steps[0];
  if (first?.type === "user_input" && input === undefined) {
    return `Error: Workflow "${workflow.name}" starts by asking "${first.userInputPrompt || "Enter input:"}", and nothing can answer that while it runs. Call run_workflow again with an "input" argument that answers it.`;
  }
  const modelKey = useModelStore.getState().activeModel;
  let outcome: WorkflowOutcome | null = null;
  const lane = await runInLane({ conversationId: ctx.conversationId, lane: modelKey ? laneOfModel(modelKey) : "cloud" }, async () => {
    outcome = await runWorkflow(workflow, { ctx, signal, input, depth });
  });
  if (lane === "cancelled-while-queued" || !outcome) return "Cancelled before it could start: Stop was pressed while it was waiting for the local lane.";
  const done: WorkflowOutcome = outcome;
  if (!done.ok && done.failedAt === undefined) return `Error: ${done.error}`;
  return workflowOutcomeText(done);
}

/** What a finished run reports: where it stopped, or the count of steps and the last output. */
export function workflowOutcomeText(done: WorkflowOutcome): string {
  if (!done.ok) return `Workflow stopped at step ${done.failedAt ?? done.completed + 1} of ${done.total}: ${done.error}`;
  const tail = done.memoryOutput && done.memoryOutput !== done.lastOutput ? `\n${done.memoryOutput}` : "";
  return `Workflow complete (${done.completed}/${done.total} step(s)).\n\n${done.lastOutput}${tail}`;
}

provideBuiltinExecutor("run_workflow", runWorkflowTool);
