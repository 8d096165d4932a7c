// ComfyUI's API format as imported workflows hold it: node id → {class_type,
// inputs, _meta {title}}. An input is a literal or a link [node id, output].
import type { Workflow, WorkflowNode } from "../workflows";

export type { Workflow, WorkflowNode };

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A two-element array whose first element is a node id and whose second is an output index. */
export function isLinkValue(value: unknown): value is [string | number, number] {
  return (
    Array.isArray(value) &&
    value.length === 2 &&
    (typeof value[0] === "string" || typeof value[0] === "number") &&
    typeof value[1] === "number"
  );
}

/** A string, a boolean or a finite number. */
export function isLiteral(value: unknown): value is string | number | boolean {
  return typeof value === "string" || typeof value === "boolean" || (typeof value === "number" && Number.isFinite(value));
}

export function isApiNode(value: unknown): value is WorkflowNode {
  return isRecord(value) && typeof value.class_type === "string";
}

/** A workflow in API format: at least one entry is a node with a string class. */
export function isApiWorkflow(value: unknown): value is Workflow {
  return isRecord(value) && Object.values(value).some(isApiNode);
}

/** The node entries in key order, skipping entries that are not nodes. */
export function nodeEntries(workflow: Workflow): [string, WorkflowNode][] {
  return Object.entries(workflow).filter((entry): entry is [string, WorkflowNode] => isApiNode(entry[1]));
}

export function inputsOf(node: WorkflowNode): Record<string, unknown> {
  return isRecord(node.inputs) ? node.inputs : {};
}

export function deepCopy<T>(value: T): T {
  return structuredClone(value);
}

const numericCollator = new Intl.Collator(undefined, { numeric: true });

/** Node ids in numeric order; ids that are not numbers compare as text with numeric collation. */
export function compareNodeIds(a: string, b: string): number {
  const na = Number(a);
  const nb = Number(b);
  if (a.trim() !== "" && b.trim() !== "" && Number.isFinite(na) && Number.isFinite(nb)) return na - nb;
  return numericCollator.compare(a, b);
}
