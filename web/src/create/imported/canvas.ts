// ComfyUI's regular (canvas) save format, read loosely: nodes with ids and
// types, links as arrays or objects, subgraph definitions and group nodes.
import { isRecord } from "./api_workflow";

export interface CanvasInput {
  name?: string;
  type?: unknown;
  link?: number | string | null;
  widget?: { name?: string };
}

export interface CanvasNode {
  id: number | string;
  type: string;
  inputs?: CanvasInput[];
  outputs?: { type?: unknown; name?: string }[];
  widgets_values?: unknown[] | Record<string, unknown>;
  mode?: number;
  title?: string;
  [key: string]: unknown;
}

export interface CanvasLink {
  id: number | string;
  fromNode: string;
  fromSlot: number;
  toNode: string;
  toSlot: number;
  type?: unknown;
}

export const MUTED = 2;
export const BYPASSED = 4;
export const NOTE_TYPES = new Set(["Note", "MarkdownNote"]);
export const WIRING_TYPES = new Set(["Reroute", "PrimitiveNode", "SetNode", "GetNode"]);

export const nodeLabel = (id: unknown, type: unknown) => `#${String(id)} (${String(type)})`;

function isCanvasNode(value: unknown): value is CanvasNode {
  return isRecord(value) && (typeof value.id === "number" || typeof value.id === "string") && typeof value.type === "string";
}

/** An object with a non-empty node list of ids and types, and links absent or a list. */
export function isCanvasWorkflow(value: unknown): value is { nodes: CanvasNode[]; links?: unknown[] } & Record<string, unknown> {
  if (!isRecord(value) || !Array.isArray(value.nodes) || value.nodes.length === 0) return false;
  if (value.links !== undefined && value.links !== null && !Array.isArray(value.links)) return false;
  return value.nodes.every(isCanvasNode);
}

/** Links in either saved form; entries of neither form are skipped. */
export function readLinks(value: unknown): CanvasLink[] {
  if (!Array.isArray(value)) return [];
  const out: CanvasLink[] = [];
  for (const entry of value) {
    if (Array.isArray(entry) && entry.length >= 5) {
      const [id, from, fromSlot, to, toSlot, type] = entry;
      if (from === null || from === undefined || to === null || to === undefined) continue;
      out.push({ id, fromNode: String(from), fromSlot: Number(fromSlot), toNode: String(to), toSlot: Number(toSlot), type });
    } else if (isRecord(entry) && entry.origin_id !== undefined && entry.target_id !== undefined) {
      out.push({
        id: entry.id as number | string,
        fromNode: String(entry.origin_id),
        fromSlot: Number(entry.origin_slot),
        toNode: String(entry.target_id),
        toSlot: Number(entry.target_slot),
        type: entry.type,
      });
    }
  }
  return out;
}

export interface SubgraphDefinition {
  id: string;
  name?: string;
  nodes: unknown;
  links: unknown;
  inputs?: { name?: string }[];
  outputs?: unknown[];
  inputNode?: { id?: number | string };
  outputNode?: { id?: number | string };
}

export function subgraphDefinitions(workflow: Record<string, unknown>): Map<string, SubgraphDefinition> {
  const found = new Map<string, SubgraphDefinition>();
  const definitions = workflow.definitions;
  const list = isRecord(definitions) && Array.isArray(definitions.subgraphs) ? definitions.subgraphs : [];
  for (const entry of list) if (isRecord(entry) && typeof entry.id === "string") found.set(entry.id, entry as unknown as SubgraphDefinition);
  return found;
}

/** True when a node type is a group node: "workflow>…", "workflow/…" or one listed in `extra.groupNodes`. */
export function usesGroupNodes(workflow: Record<string, unknown>): boolean {
  const extra = workflow.extra;
  const listed = new Set(isRecord(extra) && isRecord(extra.groupNodes) ? Object.keys(extra.groupNodes) : []);
  const isGroup = (type: unknown) =>
    typeof type === "string" && (type.startsWith("workflow>") || type.startsWith("workflow/") || listed.has(type));
  const lists: unknown[][] = [workflow.nodes as unknown[]];
  for (const definition of subgraphDefinitions(workflow).values()) if (Array.isArray(definition.nodes)) lists.push(definition.nodes);
  return lists.some((nodes) => nodes.some((node) => isRecord(node) && isGroup(node.type)));
}
