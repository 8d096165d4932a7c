// Unpacking subgraphs: each instance is replaced by its content, with node
// ids prefixed by the instance path ("5:3", "5:7:2"), and every wire that
// crosses a subgraph's edge followed to the real node on the other side.
import { isRecord } from "./api_workflow";
import {
  BYPASSED,
  MUTED,
  nodeLabel,
  readLinks,
  subgraphDefinitions,
  type CanvasInput,
  type CanvasLink,
  type CanvasNode,
  type SubgraphDefinition,
} from "./canvas";

export const MAX_SUBGRAPH_DEPTH = 16;
export const MAX_WIRE_STEPS = 256;
export const MAX_UNPACKED_NODES = 10_000;

export class ImportRefusal extends Error {}

export interface FlatCanvas {
  nodes: CanvasNode[];
  links: CanvasLink[];
  /** Subgraph instances replaced by their content. */
  unpacked: number;
}

interface Scope {
  nodes: CanvasNode[];
  links: Map<string, CanvasLink>;
  inputNodeId: string;
  outputNodeId: string;
  definition: SubgraphDefinition | null;
}

/** The scope of a subgraph instance, or null for any other node. */
type ScopeLookup = (node: CanvasNode) => Scope | null;

interface Context {
  scope: Scope;
  prefix: string;
  parent: Context | null;
  /** The instance node in the parent scope. */
  instance: CanvasNode | null;
}

const DEPTH_TEXT = `The subgraphs in this workflow are nested more than ${MAX_SUBGRAPH_DEPTH} levels deep or contain themselves.`;
const CIRCLE_TEXT = "The wires of the subgraphs in this workflow run in a circle.";
const TOO_MANY_TEXT = "This workflow unpacks to more nodes than Velto AI can import.";
const unreadableText = (label: string) =>
  `The subgraph used by node ${label} could not be read. Open the workflow in ComfyUI and save it again.`;
const countText = (label: string, n: number, m: number) =>
  `The subgraph node ${label} keeps ${n} settings for ${m} inputs, so they cannot be matched safely. Open the workflow in this ComfyUI, save it again and retry, or export it with Save (API Format).`;

const nodeIndex = new WeakMap<Scope, Map<string, CanvasNode>>();

function nodeIn(scope: Scope, id: string): CanvasNode | undefined {
  let index = nodeIndex.get(scope);
  if (!index) {
    index = new Map(scope.nodes.map((n) => [String(n.id), n]));
    nodeIndex.set(scope, index);
  }
  return index.get(id);
}

function linkMap(links: CanvasLink[]): Map<string, CanvasLink> {
  return new Map(links.map((l) => [String(l.id), l]));
}

function isNodeList(value: unknown): value is CanvasNode[] {
  return Array.isArray(value) && value.every((n) => isRecord(n) && (typeof n.id === "number" || typeof n.id === "string") && typeof n.type === "string");
}

export function unpackSubgraphs(workflow: Record<string, unknown>): FlatCanvas {
  const definitions = subgraphDefinitions(workflow);
  const topNodes = workflow.nodes as CanvasNode[];
  const topLinks = readLinks(workflow.links);
  if (!topNodes.some((node) => definitions.has(node.type))) return { nodes: topNodes, links: topLinks, unpacked: 0 };

  const scopes = new Map<string, Scope>();
  const scopeOf = (definition: SubgraphDefinition, instanceLabel: string): Scope => {
    const held = scopes.get(definition.id);
    if (held) return held;
    if (!isNodeList(definition.nodes) || (definition.links !== undefined && !Array.isArray(definition.links))) {
      throw new ImportRefusal(unreadableText(instanceLabel));
    }
    const scope: Scope = {
      nodes: definition.nodes,
      links: linkMap(readLinks(definition.links)),
      inputNodeId: String(definition.inputNode?.id ?? -10),
      outputNodeId: String(definition.outputNode?.id ?? -20),
      definition,
    };
    scopes.set(definition.id, scope);
    return scope;
  };
  const isInstance = (node: CanvasNode) => definitions.has(node.type) && node.mode !== MUTED && node.mode !== BYPASSED;
  const lookup: ScopeLookup = (node) => {
    if (!isInstance(node)) return null;
    try {
      return scopeOf(definitions.get(node.type)!, nodeLabel(node.id, node.type));
    } catch {
      return null;
    }
  };

  const flat: CanvasNode[] = [];
  const contexts: Context[] = [];
  const childContext = new Map<string, Context>(); // full instance id → its context
  let unpacked = 0;

  const expand = (context: Context, stack: string[]) => {
    contexts.push(context);
    for (const node of context.scope.nodes) {
      const fullId = context.prefix + String(node.id);
      if (!isInstance(node)) {
        flat.push({ ...node, id: context.prefix === "" ? node.id : fullId, inputs: node.inputs?.map((i) => ({ ...i, link: null })) });
        if (flat.length > MAX_UNPACKED_NODES) throw new ImportRefusal(TOO_MANY_TEXT);
        continue;
      }
      const definition = definitions.get(node.type)!;
      if (stack.length >= MAX_SUBGRAPH_DEPTH || stack.includes(definition.id)) throw new ImportRefusal(DEPTH_TEXT);
      const scope = scopeOf(definition, nodeLabel(fullId, node.type));
      unpacked += 1;
      const child: Context = { scope, prefix: fullId + ":", parent: context, instance: node };
      childContext.set(fullId, child);
      expand(child, [...stack, definition.id]);
      // After the content, so a subgraph that contains itself is named as such.
      checkInstanceValues(node, scope, nodeLabel(fullId, node.type), lookup);
    }
  };
  const top: Context = {
    scope: { nodes: topNodes, links: linkMap(topLinks), inputNodeId: "\u0000none", outputNodeId: "\u0000none", definition: null },
    prefix: "",
    parent: null,
    instance: null,
  };
  expand(top, []);

  const flatById = new Map(flat.map((n) => [String(n.id), n]));
  const links: CanvasLink[] = [];

  const resolve = (context: Context, nodeId: string, slot: number, steps: number): { node: string; slot: number } | null => {
    if (steps > MAX_WIRE_STEPS) throw new ImportRefusal(CIRCLE_TEXT);
    const { scope } = context;
    if (nodeId === scope.inputNodeId && context.parent && context.instance) {
      const instance = context.instance;
      const parent = context.parent;
      const input = instanceInput(instance, scope, slot);
      if (input?.link !== null && input?.link !== undefined) {
        const outer = parent.scope.links.get(String(input.link));
        if (outer) return resolve(parent, outer.fromNode, outer.fromSlot, steps + 1);
      }
      const value = instanceValue(instance, scope, slot, lookup);
      if (value === undefined) return null;
      const id = `${parent.prefix}${String(instance.id)}:value:${slot}`;
      if (!flatById.has(id)) {
        const primitive: CanvasNode = { id, type: "PrimitiveNode", widgets_values: [value], outputs: [{ type: "*" }], mode: 0 };
        flat.push(primitive);
        flatById.set(id, primitive);
      }
      return { node: id, slot: 0 };
    }
    const source = nodeIn(scope, nodeId);
    if (source && isInstance(source)) {
      const inner = childContext.get(context.prefix + nodeId);
      if (!inner) return null;
      const feeding = [...inner.scope.links.values()].find((l) => l.toNode === inner.scope.outputNodeId && l.toSlot === slot);
      if (!feeding) return null;
      return resolve(inner, feeding.fromNode, feeding.fromSlot, steps + 1);
    }
    return { node: context.prefix + nodeId, slot };
  };

  for (const context of contexts) {
    for (const link of context.scope.links.values()) {
      const target = nodeIn(context.scope, link.toNode);
      if (!target || isInstance(target)) continue; // the subgraph's own side handles it
      const from = resolve(context, link.fromNode, link.fromSlot, 0);
      if (!from) continue;
      const toId = context.prefix + link.toNode;
      const id = links.length + 1;
      links.push({ id, fromNode: from.node, fromSlot: from.slot, toNode: toId, toSlot: link.toSlot, type: link.type });
      const input = flatById.get(toId)?.inputs?.[link.toSlot];
      if (input) input.link = id;
    }
  }
  if (flat.length > MAX_UNPACKED_NODES) throw new ImportRefusal(TOO_MANY_TEXT);
  return { nodes: flat, links, unpacked };
}

function subgraphInputName(scope: Scope, slot: number): string | undefined {
  return scope.definition?.inputs?.[slot]?.name;
}

function instanceInput(instance: CanvasNode, scope: Scope, slot: number): CanvasInput | undefined {
  const name = subgraphInputName(scope, slot);
  const inputs = instance.inputs ?? [];
  return (name !== undefined ? inputs.find((i) => i.name === name) : undefined) ?? inputs[slot];
}

/**
 * Subgraph input slots that feed a widget input inside, directly or through
 * a nested instance, in slot order.
 */
function widgetSlots(scope: Scope, lookup: ScopeLookup, seen: ReadonlySet<Scope> = new Set()): number[] {
  const slots = new Set<number>();
  for (const link of scope.links.values()) {
    if (link.fromNode !== scope.inputNodeId) continue;
    const target = nodeIn(scope, link.toNode);
    const input = target?.inputs?.[link.toSlot];
    if (input?.widget) slots.add(link.fromSlot);
    else if (target) {
      const inner = lookup(target);
      if (inner && !seen.has(inner)) {
        const innerSlot = innerSlotOf(inner, target, link.toSlot);
        if (widgetSlots(inner, lookup, new Set([...seen, scope])).includes(innerSlot)) slots.add(link.fromSlot);
      }
    }
  }
  return [...slots].sort((a, b) => a - b);
}

/** The subgraph input slot an instance's input at `index` stands for. */
function innerSlotOf(scope: Scope, instance: CanvasNode, index: number): number {
  const name = instance.inputs?.[index]?.name;
  const byName = name === undefined ? -1 : (scope.definition?.inputs ?? []).findIndex((i) => i.name === name);
  return byName >= 0 ? byName : index;
}

function checkInstanceValues(instance: CanvasNode, scope: Scope, label: string, lookup: ScopeLookup): void {
  const values = instance.widgets_values;
  if (!Array.isArray(values) || values.length === 0) return;
  const slots = widgetSlots(scope, lookup);
  if (values.length !== slots.length) throw new ImportRefusal(countText(label, values.length, slots.length));
}

function instanceValue(instance: CanvasNode, scope: Scope, slot: number, lookup: ScopeLookup): unknown {
  const values = instance.widgets_values;
  if (isRecord(values)) {
    const name = subgraphInputName(scope, slot);
    return name !== undefined ? values[name] : undefined;
  }
  if (!Array.isArray(values)) return undefined;
  const index = widgetSlots(scope, lookup).indexOf(slot);
  return index < 0 ? undefined : values[index];
}
