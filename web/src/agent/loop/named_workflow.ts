// "run workflow <name>[: input]" in agent mode runs a saved workflow as one
// tool call whose label follows the steps, instead of an agent turn.
import { logger } from "../../bridge/logger";
import { errorMessage, isAbortError } from "../../chat/clients";
import { laneOfModel, runInLane } from "../../chat/lane";
import { FrameWriter, type FrameScheduler } from "../../chat/send/frame_writer";
import { useChatStore, type AgentBlock, type AgentToolCall, type Message } from "../../chat/store";
import { useRunStore } from "../../runs/run_store";
import type { RunContext } from "../types";
import { runWorkflow, workflowOutcomeText, type WorkflowOutcome, type WorkflowStepEvent } from "../workflow_runner";
import { workflowCallLabel, workflowStepsText, type WorkflowStepView } from "../workflow_step_text";
import type { Workflow } from "../workflow_store";

const PREFIX = /^run workflow /i;

export interface NamedWorkflow<W extends Pick<Workflow, "name"> = Workflow> {
  workflow: W;
  /** The text after the name (and its colon), trimmed. */
  input: string;
}

/**
 * The workflow a text names: the longest workflow name that the rest begins
 * with (any case) and that is followed by nothing or a colon; else the part
 * before a colon, as a whole name. Null when the text names none.
 */
export function matchNamedWorkflow<W extends Pick<Workflow, "name">>(text: string, workflows: readonly W[]): NamedWorkflow<W> | null {
  const typed = text.trim();
  if (!PREFIX.test(typed)) return null;
  const rest = typed.replace(PREFIX, "").trim();
  const lower = rest.toLowerCase();
  let best: W | null = null;
  for (const workflow of workflows) {
    const name = workflow.name.trim().toLowerCase();
    if (!name || !lower.startsWith(name) || !/^\s*(:|$)/.test(rest.slice(name.length))) continue;
    if (!best || name.length > best.name.trim().length) best = workflow;
  }
  if (best) {
    const after = rest.slice(best.name.trim().length).trim();
    return { workflow: best, input: after.startsWith(":") ? after.slice(1).trim() : after };
  }
  const colon = rest.indexOf(":");
  const name = (colon >= 0 ? rest.slice(0, colon) : rest).trim().toLowerCase();
  const workflow = workflows.find((entry) => entry.name.trim().toLowerCase() === name);
  return workflow ? { workflow, input: colon >= 0 ? rest.slice(colon + 1).trim() : "" } : null;
}

/** The answer when a workflow would stop to ask and nothing was given up front. */
export function workflowNeedsInputText(name: string, prompt: string): string {
  const asked = prompt.trim() ? `"${prompt.trim()}"` : "for input";
  return `Workflow "${name}" starts by asking ${asked}, and nothing can answer that while it runs. Send "run workflow ${name}: <your answer>" to provide it up front.`;
}

export const runningWorkflowText = (name: string) => `Running workflow: **${name}**`;
export const stoppedWorkflowLabel = (name: string) => `Workflow: ${name} (stopped)`;
export const workflowErrorText = (error: string) => `Workflow error: ${error}`;

const BLOCK_PREFIX: Record<string, string> = { running: "Running: ", completed: "Completed: ", failed: "Failed: " };

function newId(prefix: string): string {
  return `${prefix}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

export interface NamedWorkflowRun {
  conversationId: string;
  text: string;
  displayContent?: string;
  model: string;
  ctx: RunContext;
  signal: AbortSignal;
  /** Stops the run (Stop while the turn waits in its lane). */
  abort?: () => void;
  schedule?: FrameScheduler;
}

export interface NamedWorkflowResult {
  assistantId: string;
  /** The last text the run added to the conversation. */
  answer: string;
  stopped: boolean;
}

export async function runNamedWorkflowTurn(named: NamedWorkflow, run: NamedWorkflowRun): Promise<NamedWorkflowResult> {
  const { workflow, input } = named;
  const { conversationId } = run;
  const add = (role: Message["role"], content: string, extra: Partial<Message> = {}) => {
    const id = newId("msg");
    useChatStore.getState().addMessage(conversationId, { id, role, content, timestamp: Date.now(), ...extra });
    return id;
  };
  add("user", run.text, run.displayContent !== undefined ? { displayContent: run.displayContent } : {});
  const asking = workflow.steps.find((step) => step.type === "user_input");
  if (asking && !input) {
    const answer = workflowNeedsInputText(workflow.name, asking.userInputPrompt ?? "");
    return { assistantId: add("assistant", answer, { modelId: run.model }), answer, stopped: false };
  }

  const steps: WorkflowStepView[] = workflow.steps.map((step) => ({ label: step.label || step.type, status: "waiting" }));
  const startedAt = Date.now();
  const call: AgentToolCall = { id: newId("call"), toolName: workflowCallLabel(workflow.name, steps), args: { name: workflow.name, input }, status: "running", timestamp: startedAt, startedAt };
  const assistantId = add("assistant", runningWorkflowText(workflow.name), { modelId: run.model, agentBlocks: [] });
  const blockOf = (): AgentBlock => ({
    id: `block-${call.id}`,
    phase: "tool_call",
    content: `${BLOCK_PREFIX[String(call.status)] ?? "Running: "}${call.toolName}`,
    timestamp: startedAt,
    toolCall: { ...call },
    toolCalls: [{ ...call }],
  });
  const writer = new FrameWriter<AgentBlock>((block) => useChatStore.getState().updateMessageAgentBlocks(conversationId, assistantId, [block]), run.schedule);
  let halted = false;
  const show = (final = false) => {
    call.result = workflowStepsText(steps);
    call.toolName = halted ? stoppedWorkflowLabel(workflow.name) : workflowCallLabel(workflow.name, steps);
    if (final) writer.finish(blockOf());
    else writer.push(blockOf());
  };
  show(true);

  const onStep = (event: WorkflowStepEvent) => {
    const view = steps[event.index];
    if (!view) return;
    steps[event.index] = { ...view, status: event.status, args: event.args, output: event.output, error: event.error };
    show();
  };

  let outcome: WorkflowOutcome | null = null;
  let failure: unknown = null;
  let queuedAndCancelled = false;
  useRunStore.getState().setGenerating(conversationId, true);
  try {
    const lane = await runInLane({ conversationId, lane: laneOfModel(run.model), abort: run.abort }, async () => {
      try {
        outcome = await runWorkflow(workflow, { ctx: run.ctx, signal: run.signal, input, onStep });
      } catch (error) {
        failure = error;
      }
    });
    queuedAndCancelled = lane === "cancelled-while-queued";
  } catch (error) {
    failure = error;
  } finally {
    useRunStore.getState().setGenerating(conversationId, false);
  }

  const stopped = run.signal.aborted || queuedAndCancelled || isAbortError(failure);
  // Whatever had not finished when the run ended did not run.
  steps.forEach((step, index) => {
    if (step.status === "waiting" || step.status === "running") steps[index] = { ...step, status: "skipped" };
  });
  const done = outcome as WorkflowOutcome | null;
  let answer = "";
  call.status = !stopped && done?.ok ? "completed" : "failed";
  if (stopped) halted = true;
  else if (done && (done.ok || done.failedAt !== undefined)) answer = workflowOutcomeText(done);
  else {
    answer = workflowErrorText(done?.error ?? errorMessage(failure));
    logger.warn("agent.workflow_failed", { conversationId, workflow: workflow.name, error: answer });
  }
  const completedAt = Date.now();
  call.completedAt = completedAt;
  call.duration = completedAt - startedAt;
  show(true);
  if (answer) add("assistant", answer, { modelId: run.model });
  return { assistantId, answer, stopped };
}
