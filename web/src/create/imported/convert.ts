// Turning a (flattened) canvas workflow into ComfyUI's API format with the
// node definitions of the running ComfyUI: notes and muted nodes dropped,
// wiring nodes and bypassed nodes resolved, widget values mapped onto inputs
// and checked, and only what feeds an output node kept.
import { isLinkValue, isRecord, type Workflow } from "./api_workflow";
import { BYPASSED, MUTED, nodeLabel, NOTE_TYPES, WIRING_TYPES, type CanvasLink, type CanvasNode } from "./canvas";
import { definitionInputs, specConfig, specOptions, specType, type InputSpec, type NodeDefinitions } from "./node_definitions";
import { ImportRefusal, type FlatCanvas } from "./subgraphs";

export const MAX_RESOLVE_STEPS = 64;
const CONTROL_VALUES = new Set(["fixed", "increment", "decrement", "randomize", "increment-wrap"]);
const UPLOAD_VALUES = new Set(["image", "video", "audio"]);
const WIDGET_TYPES = new Set(["INT", "FLOAT", "STRING", "BOOLEAN", "COMBO"]);

export class MissingNodesRefusal extends ImportRefusal {
  constructor(readonly types: string[]) {
    super(`ComfyUI does not know these nodes: ${types.join(", ")}. Install the custom nodes they come from, restart ComfyUI and import again.`);
  }
}

export interface Conversion {
  graph: Workflow;
  notes: string[];
}

type Resolved = { link: [string, number] } | { value: unknown } | null;

const mismatchText = (label: string) =>
  `Node ${label}: the saved settings do not match the version of this node installed in ComfyUI. Open the workflow in this ComfyUI, save it again and retry, or export it with Save (API Format).`;

function isWidgetSpec(spec: InputSpec): boolean {
  if (specConfig(spec).forceInput === true) return false;
  const type = specType(spec);
  return Array.isArray(type) || (typeof type === "string" && WIDGET_TYPES.has(type));
}

function fitsSpec(value: unknown, spec: InputSpec): boolean {
  const type = specType(spec);
  if (specOptions(spec)) return typeof value === "string" || (typeof value === "number" && Number.isFinite(value));
  if (type === "INT" || type === "FLOAT") return typeof value === "number" && Number.isFinite(value);
  if (type === "BOOLEAN") return typeof value === "boolean";
  if (type === "STRING") return typeof value === "string";
  return true;
}

function isSeedWidget(name: string, spec: InputSpec): boolean {
  return ((name === "seed" || name === "noise_seed") && specType(spec) === "INT") || specConfig(spec).control_after_generate === true;
}

function isUploadWidget(spec: InputSpec): boolean {
  const config = specConfig(spec);
  return config.image_upload === true || config.video_upload === true || config.audio_upload === true;
}

const plural = (count: number, noun: string) => `${count} ${noun}${count === 1 ? "" : "s"}`;

export function convertCanvas(flat: FlatCanvas, definitions: NodeDefinitions): Conversion {
  const nodes = new Map(flat.nodes.map((n) => [String(n.id), n]));
  const links = new Map<string, CanvasLink>(flat.links.map((l) => [String(l.id), l]));
  const linkedFrom = new Set(flat.links.map((l) => l.fromNode));
  const counts = { bypassed: 0, muted: 0, notes: 0, unconnected: 0 };
  const canvasOnly = new Set<string>();
  const missing = new Set<string>();
  const kept: CanvasNode[] = [];

  const hasLinkedInput = (node: CanvasNode) => (node.inputs ?? []).some((i) => i.link !== null && i.link !== undefined && links.has(String(i.link)));
  for (const node of flat.nodes) {
    if (NOTE_TYPES.has(node.type)) counts.notes += 1;
    else if (WIRING_TYPES.has(node.type)) continue;
    else if (node.mode === MUTED) counts.muted += 1;
    else if (node.mode === BYPASSED) counts.bypassed += 1;
    else if (!definitions[node.type]) {
      if (hasLinkedInput(node) || linkedFrom.has(String(node.id))) missing.add(node.type);
      else canvasOnly.add(node.type);
    } else kept.push(node);
  }
  if (missing.size > 0) throw new MissingNodesRefusal([...missing].sort());

  const firstInputLink = (node: CanvasNode | undefined) => {
    const link = node?.inputs?.[0]?.link;
    return link === null || link === undefined ? undefined : links.get(String(link));
  };
  const firstWidget = (node: CanvasNode) => (Array.isArray(node.widgets_values) ? node.widgets_values[0] : isRecord(node.widgets_values) ? Object.values(node.widgets_values)[0] : undefined);

  const resolveWire = (link: CanvasLink | undefined): Resolved => {
    let current = link;
    for (let step = 0; step < MAX_RESOLVE_STEPS && current; step += 1) {
      const source = nodes.get(current.fromNode);
      if (!source) return null;
      if (NOTE_TYPES.has(source.type) || source.mode === MUTED) return null;
      if (source.type === "Reroute" || source.type === "SetNode") {
        current = firstInputLink(source);
        continue;
      }
      if (source.type === "PrimitiveNode") {
        const value = firstWidget(source);
        return value === undefined ? null : { value };
      }
      if (source.type === "GetNode") {
        const name = firstWidget(source);
        const setter = flat.nodes.find((n) => n.type === "SetNode" && n.mode !== MUTED && firstWidget(n) === name);
        current = firstInputLink(setter);
        continue;
      }
      if (source.mode === BYPASSED) {
        const wanted = source.outputs?.[current.fromSlot]?.type;
        const inputs = source.inputs ?? [];
        const linked = (i: { link?: unknown } | undefined) => i !== undefined && i.link !== null && i.link !== undefined && links.has(String(i.link));
        const sameIndex = inputs[current.fromSlot];
        const through =
          (linked(sameIndex) && (sameIndex.type === wanted || sameIndex.type === "*") ? sameIndex : undefined) ??
          inputs.find((i) => linked(i) && (i.type === wanted || i.type === "*"));
        current = through ? links.get(String(through.link)) : undefined;
        continue;
      }
      if (definitions[source.type]) return { link: [String(source.id), current.fromSlot] };
      return null;
    }
    return null;
  };

  const graph: Workflow = {};
  for (const node of kept) {
    const definition = definitions[node.type];
    const label = nodeLabel(node.id, node.type);
    const saved = node.widgets_values;
    const list = Array.isArray(saved) ? saved : null;
    let cursor = 0;
    const inputs: Record<string, unknown> = {};
    for (const { name, spec, required } of definitionInputs(definition)) {
      const widget = isWidgetSpec(spec);
      let value: unknown;
      if (widget) {
        if (isRecord(saved)) value = saved[name];
        else if (list) {
          value = list[cursor];
          cursor += 1;
          const next = list[cursor];
          if (isSeedWidget(name, spec) && typeof next === "string" && CONTROL_VALUES.has(next)) cursor += 1;
          else if (isUploadWidget(spec) && typeof next === "string" && UPLOAD_VALUES.has(next)) cursor += 1;
        }
        if (value !== undefined && value !== null && !fitsSpec(value, spec)) throw new ImportRefusal(mismatchText(label));
      }
      const entry = (node.inputs ?? []).find((i) => i.name === name || i.widget?.name === name);
      const wired = entry && entry.link !== null && entry.link !== undefined ? resolveWire(links.get(String(entry.link))) : null;
      if (wired && "link" in wired) inputs[name] = wired.link;
      else if (wired && "value" in wired) {
        if (widget && !fitsSpec(wired.value, spec)) throw new ImportRefusal(mismatchText(label));
        inputs[name] = wired.value;
      } else if (value !== undefined && value !== null) inputs[name] = value;
      else if (widget && required) {
        const config = specConfig(spec);
        const fallback = config.default !== undefined ? config.default : specOptions(spec)?.[0];
        if (fallback !== undefined) inputs[name] = fallback;
      }
    }
    const title = (typeof node.title === "string" && node.title) || (typeof definition.display_name === "string" && definition.display_name) || node.type;
    graph[String(node.id)] = { class_type: node.type, inputs, _meta: { title } };
  }

  const outputs = Object.keys(graph).filter((id) => definitions[graph[id].class_type]?.output_node === true);
  if (outputs.length === 0) throw new ImportRefusal("This workflow has no output node (for example Save Image), so it would not produce anything.");
  const reached = new Set<string>();
  const queue = [...outputs];
  while (queue.length > 0) {
    const id = queue.pop()!;
    if (reached.has(id) || !graph[id]) continue;
    reached.add(id);
    for (const value of Object.values(graph[id].inputs)) if (isLinkValue(value)) queue.push(String(value[0]));
  }
  for (const id of Object.keys(graph)) {
    if (reached.has(id)) continue;
    delete graph[id];
    counts.unconnected += 1;
  }

  for (const [id, node] of Object.entries(graph)) {
    for (const { name, required } of definitionInputs(definitions[node.class_type])) {
      if (required && node.inputs[name] === undefined) {
        throw new ImportRefusal(`Node ${nodeLabel(id, node.class_type)} has no "${name}" connected. It would fail in ComfyUI as well. Connect it and save again.`);
      }
    }
  }

  const notes: string[] = [];
  if (flat.unpacked) notes.push(`${plural(flat.unpacked, "subgraph")} unpacked`);
  if (counts.bypassed) notes.push(`${plural(counts.bypassed, "bypassed node")} passed through`);
  if (counts.muted) notes.push(`${plural(counts.muted, "muted node")} left out`);
  if (counts.notes) notes.push(`${plural(counts.notes, "note")} left out`);
  if (counts.unconnected) notes.push(`${plural(counts.unconnected, "unconnected node")} left out`);
  if (canvasOnly.size) notes.push(`canvas-only nodes left out: ${[...canvasOnly].join(", ")}`);
  return { graph, notes };
}
