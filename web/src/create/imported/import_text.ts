// Reading a workflow file: API format is taken as it is; the regular canvas
// format is unpacked and converted with the running ComfyUI's definitions.
import { isApiWorkflow, type Workflow } from "./api_workflow";
import { isCanvasWorkflow, NOTE_TYPES, subgraphDefinitions, usesGroupNodes, WIRING_TYPES } from "./canvas";
import { convertCanvas, MissingNodesRefusal } from "./convert";
import type { DefinitionsReader } from "./node_definitions";
import { ImportRefusal, unpackSubgraphs } from "./subgraphs";

export type ImportResult =
  | { ok: true; graph: Workflow; format: "api" | "ui"; notes: string[] }
  | { ok: false; reason: string; missingNodeTypes?: string[] };

export const NOT_JSON_TEXT = "That file does not contain valid JSON.";
export const NOT_COMFY_TEXT = "This is not a ComfyUI workflow. Save it from ComfyUI with Save, Export or Save (API Format).";
export const GROUP_NODES_TEXT =
  "This workflow uses group nodes, which this import cannot unpack. In ComfyUI, export it with Save (API Format), or convert the group nodes back and save again.";
export const NOTHING_RUNS_TEXT = "This workflow contains no nodes that run.";
export const COMFY_NEEDED_TEXT =
  "ComfyUI has to be running to import a workflow saved in the regular format, because the node settings are read from it. Start ComfyUI and try again, or export the workflow with Save (API Format).";

export async function importWorkflowText(text: string, readDefinitions: DefinitionsReader): Promise<ImportResult> {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, reason: NOT_JSON_TEXT };
  }
  if (isApiWorkflow(value)) return { ok: true, graph: value, format: "api", notes: [] };
  if (!isCanvasWorkflow(value)) return { ok: false, reason: NOT_COMFY_TEXT };
  if (usesGroupNodes(value)) return { ok: false, reason: GROUP_NODES_TEXT };
  try {
    const flat = unpackSubgraphs(value);
    const subgraphIds = new Set(subgraphDefinitions(value).keys());
    const types = [...new Set(flat.nodes.map((n) => n.type))]
      .filter((type) => !NOTE_TYPES.has(type) && !WIRING_TYPES.has(type) && !subgraphIds.has(type))
      .sort();
    if (types.length === 0) return { ok: false, reason: NOTHING_RUNS_TEXT };
    const definitions = await readDefinitions(types);
    // An empty answer is a running ComfyUI that knows none of the types:
    // the conversion names them, so their packs can be offered.
    if (!definitions) return { ok: false, reason: COMFY_NEEDED_TEXT };
    const { graph, notes } = convertCanvas(flat, definitions);
    return { ok: true, graph, format: "ui", notes };
  } catch (error) {
    if (error instanceof MissingNodesRefusal) return { ok: false, reason: error.message, missingNodeTypes: error.types };
    if (error instanceof ImportRefusal) return { ok: false, reason: error.message };
    throw error;
  }
}
