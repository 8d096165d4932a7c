// The steps of the workflow editor: a new step of each kind, moving steps,
// and the argument templates typed as JSON.
import type { WorkflowStep, WorkflowStepType } from "../../../agent/workflow_store";

export const STEP_LABELS: Record<WorkflowStepType, string> = {
  prompt: "Prompt",
  tool: "Tool",
  condition: "Condition",
  loop: "Loop",
  user_input: "User Input",
  memory_save: "Save to Memory",
};

/** The order of the add buttons. */
export const ADD_ORDER: readonly WorkflowStepType[] = ["prompt", "tool", "user_input", "memory_save", "condition", "loop"];

export function newStep(type: WorkflowStepType, id: string = crypto.randomUUID()): WorkflowStep {
  const base = { id, type, label: STEP_LABELS[type] };
  switch (type) {
    case "prompt":
      return { ...base, prompt: "", allowedTools: [] };
    case "tool":
      return { ...base, toolName: "", toolArgTemplates: {} };
    case "condition":
      return { ...base, condition: { source: "last_output", operator: "contains", value: "", thenStepId: "", elseStepId: "" } };
    case "loop":
      return { ...base, loop: { maxIterations: 5, condition: { source: "last_output", operator: "truthy", value: "" }, bodyStepIds: [] } };
    case "user_input":
      return { ...base, userInputPrompt: "" };
    case "memory_save":
      return { ...base, memorySave: { type: "reference", titleTemplate: "", contentTemplate: "{{last_output}}", tags: [] } };
  }
}

/** The list with the step at `index` moved by `by` places; unchanged at the ends. */
export function moveStep<T>(steps: readonly T[], index: number, by: -1 | 1): T[] {
  const target = index + by;
  if (index < 0 || index >= steps.length || target < 0 || target >= steps.length) return [...steps];
  const next = [...steps];
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

/** Templates from the JSON text, or null when the whole text is not a JSON object. */
export function parseArgTemplates(text: string): Record<string, string> | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const templates: Record<string, string> = {};
  for (const [key, item] of Object.entries(value)) templates[key] = typeof item === "string" ? item : JSON.stringify(item);
  return templates;
}
