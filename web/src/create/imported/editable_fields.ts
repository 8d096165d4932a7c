// The literal settings of an imported graph that the user may change in the
// "Workflow parameters" section, each with the control its node definition
// asks for (or one guessed from the value when ComfyUI is not answering).
import { compareNodeIds, inputsOf, isLiteral, isRecord, nodeEntries, type Workflow } from "./api_workflow";
import { definitionInputs, specConfig, specOptions, specType, type NodeDefinition, type NodeDefinitions } from "./node_definitions";
import { fieldKey, fieldsSetByProgram, type InjectionPath } from "./program_fields";
import type { ParameterMap } from "./slots";

export type FieldControl =
  | { kind: "select"; options: (string | number)[] }
  | { kind: "number"; integer: boolean; min: number; max: number; step?: number }
  | { kind: "toggle" }
  | { kind: "text"; multiline: boolean };

export interface EditableField {
  nodeId: string;
  inputKey: string;
  fileValue: string | number | boolean;
  control: FieldControl;
  /** The program normally fills it; the user may still pick another value. */
  autoByKh: boolean;
}

export interface EditableNode {
  nodeId: string;
  title: string;
  classType: string;
  fields: EditableField[];
  /** Labels of the inputs the program writes. */
  setByKh: string[];
}

const LARGEST = Number.MAX_SAFE_INTEGER;

const num = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

function guessedControl(value: string | number | boolean): FieldControl {
  if (typeof value === "boolean") return { kind: "toggle" };
  if (typeof value === "number") return Number.isInteger(value) ? { kind: "number", integer: true, min: -LARGEST, max: LARGEST, step: 1 } : { kind: "number", integer: false, min: -LARGEST, max: LARGEST };
  return { kind: "text", multiline: value.length > 80 || /[\r\n]/.test(value) };
}

function controlFor(value: string | number | boolean, spec: unknown): FieldControl {
  if (spec === undefined) return guessedControl(value);
  const options = specOptions(spec as never);
  if (options) {
    const kept = options.filter((o): o is string | number => typeof o === "string" || typeof o === "number");
    const withValue = typeof value !== "boolean" && !kept.includes(value) ? [value, ...kept] : kept;
    return { kind: "select", options: withValue };
  }
  const type = specType(spec as never);
  const config = specConfig(spec as never);
  if ((type === "INT" || type === "FLOAT") && typeof value === "number") {
    const integer = type === "INT";
    const step = config.step !== undefined ? num(config.step, integer ? 1 : NaN) : integer ? 1 : undefined;
    return {
      kind: "number",
      integer,
      min: Math.max(-LARGEST, num(config.min, -LARGEST)),
      max: Math.min(LARGEST, num(config.max, LARGEST)),
      ...(step !== undefined && Number.isFinite(step) ? { step } : {}),
    };
  }
  if (type === "BOOLEAN" && typeof value === "boolean") return { kind: "toggle" };
  if (type === "STRING" && typeof value === "string") return { kind: "text", multiline: config.multiline === true };
  return guessedControl(value);
}

function orderedInputs(inputs: Record<string, unknown>, definition: NodeDefinition | undefined): string[] {
  const listed = definition ? definitionInputs(definition).map((i) => i.name).filter((n) => n in inputs) : [];
  return [...new Set([...listed, ...Object.keys(inputs)])];
}

function specOf(definition: NodeDefinition | undefined, name: string): unknown {
  if (!definition) return undefined;
  return definitionInputs(definition).find((i) => i.name === name)?.spec;
}

export function editableFields(workflow: Workflow, map: ParameterMap, definitions: NodeDefinitions | null, path: InjectionPath): EditableNode[] {
  const program = fieldsSetByProgram(workflow, map, path);
  const nodes = nodeEntries(workflow).sort(([a], [b]) => compareNodeIds(a, b));
  const out: EditableNode[] = [];
  for (const [nodeId, node] of nodes) {
    const definition = definitions?.[node.class_type];
    const inputs = inputsOf(node);
    const fields: EditableField[] = [];
    const setByKh: string[] = [];
    for (const key of orderedInputs(inputs, definition)) {
      const value = inputs[key];
      if (!isLiteral(value)) continue;
      const set = program.get(fieldKey(nodeId, key));
      if (set && !set.auto) {
        setByKh.push(set.label);
        continue;
      }
      fields.push({ nodeId, inputKey: key, fileValue: value, control: controlFor(value, specOf(definition, key)), autoByKh: set?.auto === true });
    }
    if (fields.length === 0 && setByKh.length === 0) continue;
    const meta: Record<string, unknown> = isRecord(node._meta) ? node._meta : {};
    const title =
      (typeof meta.title === "string" && meta.title) ||
      (typeof definition?.display_name === "string" && definition.display_name) ||
      node.class_type;
    out.push({ nodeId, title, classType: node.class_type, fields, setByKh });
  }
  return out;
}

/** A typed number that a number field accepts, or null. */
export function acceptedNumber(text: string, control: Extract<FieldControl, { kind: "number" }>): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value) || value < control.min || value > control.max) return null;
  if (control.integer && !Number.isInteger(value)) return null;
  return value;
}
