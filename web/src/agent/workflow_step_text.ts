// The texts of a workflow run shown as one tool call: a line per step and the
// call's label.
export type WorkflowStepStatus = "waiting" | "running" | "done" | "failed" | "skipped";

export interface WorkflowStepView {
  label: string;
  status: WorkflowStepStatus;
  args?: unknown;
  output?: string;
  error?: string;
}

const STATUS_TEXT: Record<WorkflowStepStatus, string> = {
  waiting: "waiting",
  running: "running...",
  done: "done",
  failed: "failed",
  skipped: "skipped",
};

function cutOutput(text: string): string {
  return text.length > 400 ? `${text.slice(0, 400)}... [${text.length - 400} more chars]` : text;
}

export function workflowStepsText(steps: readonly WorkflowStepView[]): string {
  return steps
    .map((step, index) => {
      const lines = [`Step ${index + 1} of ${steps.length}: ${step.label} - ${STATUS_TEXT[step.status]}`];
      if (step.args !== undefined) lines.push(`  args: ${(JSON.stringify(step.args) ?? "").slice(0, 200)}`);
      if (step.output) lines.push(`  ${step.status === "running" ? "so far" : "result"}: ${cutOutput(step.output)}`);
      if (step.error) lines.push(`  error: ${step.error}`);
      return lines.join("\n");
    })
    .join("\n\n");
}

export function workflowCallLabel(name: string, steps: readonly WorkflowStepView[]): string {
  const running = steps.findIndex((step) => step.status === "running");
  if (running >= 0) return `Step ${running + 1} of ${steps.length}: ${steps[running].label}`;
  const finished = steps.filter((step) => step.status === "done" || step.status === "failed" || step.status === "skipped").length;
  return `Workflow: ${name} (${finished}/${steps.length} steps)`;
}
