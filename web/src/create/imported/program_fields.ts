// The inputs the program writes on each render, so the user's overrides
// leave them alone. "Auto" ones (VAE and text encoder) are the program's
// pick that the user may still replace.
import { inputsOf, nodeEntries, type Workflow } from "./api_workflow";
import { numericResizeNode, SLOT_LABELS, SLOT_NAMES, type ParameterMap, type SlotName } from "./slots";

export type InjectionPath = "workflow" | "lane";

export interface ProgramField {
  label: string;
  auto: boolean;
}

export type ProgramFields = Map<string, ProgramField>;

export const fieldKey = (nodeId: string, inputKey: string) => `${nodeId}\u0000${inputKey}`;

const LANE_SLOTS: readonly SlotName[] = ["model", "seed", "inputImage", "inputVideo"];

export function fieldsSetByProgram(workflow: Workflow, map: ParameterMap, path: InjectionPath): ProgramFields {
  const fields: ProgramFields = new Map();
  const add = (nodeId: string, inputKey: string, label: string, auto = false) => fields.set(fieldKey(nodeId, inputKey), { label, auto });
  const nodes = nodeEntries(workflow);

  for (const [id, node] of nodes) if (node.class_type === "VHS_VideoCombine") add(id, "save_output", "Save output");

  const slots = path === "lane" ? LANE_SLOTS : SLOT_NAMES;
  for (const name of slots) {
    const ref = map[name];
    if (ref) add(ref.nodeId, ref.inputKey, SLOT_LABELS[name]);
  }
  if (path === "lane") return fields;

  if (!map.width && !map.height) {
    const resize = numericResizeNode(workflow);
    if (resize !== null) {
      add(resize, "width", SLOT_LABELS.width);
      add(resize, "height", SLOT_LABELS.height);
    }
  }
  if (!map.inputImage) {
    const load = nodes.find(([, node]) => node.class_type === "LoadImage");
    if (load) add(load[0], "image", SLOT_LABELS.inputImage);
  }
  for (const [id, node] of nodes) {
    if (node.class_type === "VAELoader") add(id, "vae_name", "VAE", true);
    if (node.class_type === "CLIPLoader") {
      add(id, "clip_name", "Text encoder", true);
      add(id, "type", "Text encoder type", true);
    }
  }
  return fields;
}

/** The program-set inputs of one node that the user cannot override. */
export function isLockedField(fields: ProgramFields, nodeId: string, inputKey: string): boolean {
  const field = fields.get(fieldKey(nodeId, inputKey));
  return field !== undefined && !field.auto;
}

export function hasInput(workflow: Workflow, nodeId: string, inputKey: string): boolean {
  const node = workflow[nodeId];
  return node !== undefined && Object.prototype.hasOwnProperty.call(inputsOf(node), inputKey);
}
