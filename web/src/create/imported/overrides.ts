// The user's per-field changes to an imported workflow, written over the
// file's values: only literal values, never over a wire, and never over an
// input the program fills on each render (unless it is an "auto" pick).
import { deepCopy, inputsOf, isApiNode, isLinkValue, isLiteral, type Workflow } from "./api_workflow";
import { fieldsSetByProgram, isLockedField, type InjectionPath } from "./program_fields";
import type { ParameterMap } from "./slots";

/** node id → input key → value, as the workflow store keeps them for one workflow. */
export type WorkflowOverrides = Record<string, Record<string, unknown>>;

/** Writes the overrides into `workflow` in place. */
export function writeOverrides(workflow: Workflow, map: ParameterMap, overrides: WorkflowOverrides | undefined, path: InjectionPath): Workflow {
  if (!overrides) return workflow;
  const fields = fieldsSetByProgram(workflow, map, path);
  for (const [nodeId, inputs] of Object.entries(overrides)) {
    const node = workflow[nodeId];
    if (!isApiNode(node) || !inputs || typeof inputs !== "object") continue;
    const current = inputsOf(node);
    for (const [key, value] of Object.entries(inputs)) {
      if (!Object.prototype.hasOwnProperty.call(current, key)) continue;
      if (!isLiteral(value) || isLinkValue(current[key])) continue;
      if (isLockedField(fields, nodeId, key)) continue;
      current[key] = value;
    }
  }
  return workflow;
}

/** A copy of `workflow` with the overrides written. */
export function applyOverrides(workflow: Workflow, map: ParameterMap, overrides: WorkflowOverrides | undefined, path: InjectionPath): Workflow {
  return writeOverrides(deepCopy(workflow), map, overrides, path);
}
