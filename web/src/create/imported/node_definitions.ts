// Node definitions (ComfyUI's /object_info entry per class), read a few
// classes at a time. Any failure answers null: the caller goes on without
// lists and limits, or refuses what needs them.
import { comfyFetch } from "../../comfy/reachability";
import { isRecord } from "./api_workflow";

export type InputSpec = [unknown, Record<string, unknown>?] | unknown[];

export interface NodeDefinition {
  input?: { required?: Record<string, InputSpec>; optional?: Record<string, InputSpec> };
  input_order?: { required?: string[]; optional?: string[] };
  display_name?: string;
  output_node?: boolean;
  [key: string]: unknown;
}

export type NodeDefinitions = Record<string, NodeDefinition>;
export type DefinitionsReader = (classes: readonly string[]) => Promise<NodeDefinitions | null>;

export const DEFINITIONS_AT_ONCE = 6;
export const DEFINITION_TIMEOUT_MS = 15_000;

async function readOne(classType: string, signal?: AbortSignal): Promise<[string, NodeDefinition | undefined]> {
  const response = await comfyFetch(`/object_info/${encodeURIComponent(classType)}`, { timeoutMs: DEFINITION_TIMEOUT_MS, signal });
  if (!response.ok) throw new Error(`ComfyUI answered HTTP ${response.status} for ${classType}.`);
  const body = (await response.json()) as unknown;
  const entry = isRecord(body) ? body[classType] : undefined;
  return [classType, isRecord(entry) ? (entry as NodeDefinition) : undefined];
}

/**
 * The definitions ComfyUI has for these classes; classes it does not know are
 * absent. Null when ComfyUI does not answer or any read fails.
 */
export async function readNodeDefinitions(classes: readonly string[], signal?: AbortSignal): Promise<NodeDefinitions | null> {
  const definitions: NodeDefinitions = {};
  try {
    for (let start = 0; start < classes.length; start += DEFINITIONS_AT_ONCE) {
      const batch = classes.slice(start, start + DEFINITIONS_AT_ONCE);
      for (const [classType, definition] of await Promise.all(batch.map((c) => readOne(c, signal)))) {
        if (definition) definitions[classType] = definition;
      }
    }
  } catch {
    return null;
  }
  return definitions;
}

const cache = new Map<string, Promise<NodeDefinitions | null>>();

/** The same read, kept per set of classes; a failed read is not kept. */
export function cachedNodeDefinitions(classes: readonly string[], reader: DefinitionsReader = readNodeDefinitions): Promise<NodeDefinitions | null> {
  const key = [...new Set(classes)].sort().join("\n");
  const held = cache.get(key);
  if (held) return held;
  const read = reader([...new Set(classes)].sort()).then((answer) => {
    if (answer === null) cache.delete(key);
    return answer;
  });
  cache.set(key, read);
  return read;
}

export function clearNodeDefinitionCache(): void {
  cache.clear();
}

/** The inputs of a definition in order: required then optional, `input_order` first within each. */
export function definitionInputs(definition: NodeDefinition): { name: string; spec: InputSpec; required: boolean }[] {
  const out: { name: string; spec: InputSpec; required: boolean }[] = [];
  for (const group of ["required", "optional"] as const) {
    const specs = isRecord(definition.input?.[group]) ? (definition.input![group] as Record<string, InputSpec>) : {};
    const order = Array.isArray(definition.input_order?.[group]) ? definition.input_order![group]!.filter((n) => n in specs) : [];
    const names = [...new Set([...order, ...Object.keys(specs)])];
    for (const name of names) out.push({ name, spec: specs[name], required: group === "required" });
  }
  return out;
}

export function specType(spec: InputSpec): unknown {
  return Array.isArray(spec) ? spec[0] : spec;
}

export function specConfig(spec: InputSpec): Record<string, unknown> {
  return Array.isArray(spec) && isRecord(spec[1]) ? spec[1] : {};
}

/** The options of a list or "COMBO" spec, else null. */
export function specOptions(spec: InputSpec): unknown[] | null {
  const type = specType(spec);
  if (Array.isArray(type)) return type;
  if (type === "COMBO") {
    const options = specConfig(spec).options;
    return Array.isArray(options) ? options : [];
  }
  return null;
}
