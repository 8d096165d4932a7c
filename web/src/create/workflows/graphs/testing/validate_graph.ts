// Test support: checks a built workflow against the node catalogue it was
// built from, the way ComfyUI's own validation would refuse it: unknown
// classes, missing required inputs, links to missing nodes or outputs, and
// links whose output type differs from the input's declared type.
import type { NodeCatalogue } from "../../../../comfy/models";
import type { Workflow } from "../../graph";

type InputSpec = unknown;

function isLink(value: unknown): value is [string, number] {
  return Array.isArray(value) && value.length === 2 && typeof value[0] === "string" && Number.isInteger(value[1]);
}

// A declared input's type: "INT", "IMAGE", … or "COMBO" for a list of choices.
function declaredType(spec: InputSpec): string {
  if (Array.isArray(spec)) {
    if (Array.isArray(spec[0])) return "COMBO";
    if (typeof spec[0] === "string") return spec[0];
  }
  return "UNKNOWN";
}

/** Every fault found, one sentence each; empty when ComfyUI would accept the graph. */
export function graphFaults(workflow: Workflow, nodes: NodeCatalogue): string[] {
  const faults: string[] = [];
  for (const [id, node] of Object.entries(workflow)) {
    const info = nodes[node.class_type] as
      | { input?: { required?: Record<string, InputSpec>; optional?: Record<string, InputSpec> }; output?: string[] }
      | undefined;
    if (!info) {
      faults.push(`node ${id}: class ${node.class_type} is not in the catalogue`);
      continue;
    }
    const required = info.input?.required ?? {};
    const optional = info.input?.optional ?? {};
    for (const name of Object.keys(required)) {
      if (!(name in node.inputs)) faults.push(`node ${id} (${node.class_type}): required input ${name} is missing`);
    }
    for (const [name, value] of Object.entries(node.inputs)) {
      const spec = required[name] ?? optional[name];
      if (spec === undefined) {
        faults.push(`node ${id} (${node.class_type}): input ${name} is not declared`);
        continue;
      }
      if (!isLink(value)) continue;
      const [from, output] = value;
      const source = workflow[from];
      if (!source) {
        faults.push(`node ${id} (${node.class_type}): input ${name} links to missing node ${from}`);
        continue;
      }
      const outputs = (nodes[source.class_type] as { output?: string[] } | undefined)?.output ?? [];
      if (output >= outputs.length) {
        faults.push(`node ${id} (${node.class_type}): input ${name} links to output ${output} of ${source.class_type}, which has ${outputs.length}`);
        continue;
      }
      const want = declaredType(spec);
      const got = outputs[output];
      if (want !== "*" && got !== "*" && want !== got) {
        faults.push(`node ${id} (${node.class_type}): input ${name} wants ${want} but node ${from} output ${output} is ${got}`);
      }
    }
  }
  return faults;
}

/** "1 UNETLoader" lines in id order, so a test reads the whole graph at a glance. */
export function graphShape(workflow: Workflow): string[] {
  return Object.entries(workflow).map(([id, node]) => `${id} ${node.class_type}`);
}

/** The ids of the nodes of one class, in id order. */
export function idsOf(workflow: Workflow, classType: string): string[] {
  return Object.entries(workflow)
    .filter(([, node]) => node.class_type === classType)
    .map(([id]) => id);
}

/** The one node of a class; fails the test when there is none or several. */
export function only(workflow: Workflow, classType: string) {
  const ids = idsOf(workflow, classType);
  if (ids.length !== 1) throw new Error(`expected one ${classType}, found ${ids.length}`);
  return workflow[ids[0]];
}
