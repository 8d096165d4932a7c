// The rules of the workflow store as plain functions over its data: tags,
// assignments, overrides and which installed workflow runs a model.
import { WAN_ADDON_TYPES, isVideoModelType } from "../comfy/models";

export type WorkflowMode = "image" | "video" | "both";

export interface InstalledWorkflow {
  id: string;
  mode: WorkflowMode;
  installedAt: number;
  // The graph and metadata as the Create view stores them.
  [field: string]: unknown;
}

export interface WorkflowTag {
  id: string;
  name: string;
  createdAt: number;
}

export type ParamOverrides = Record<string, Record<string, Record<string, unknown>>>;

export interface WorkflowData {
  installedWorkflows: InstalledWorkflow[];
  modelTypeAssignments: Record<string, string>;
  modelNameAssignments: Record<string, string>;
  tags: WorkflowTag[];
  workflowTags: Record<string, string[]>;
  modelTags: Record<string, string[]>;
  paramOverrides: ParamOverrides;
}

export const EMPTY_WORKFLOW_DATA: WorkflowData = {
  installedWorkflows: [],
  modelTypeAssignments: {},
  modelNameAssignments: {},
  tags: [],
  workflowTags: {},
  modelTags: {},
  paramOverrides: {},
};

// "video" + " Models\\Wan.safetensors " → "video:models/wan.safetensors".
export function workflowModelKey(model: string, mode: string): string {
  return `${mode}:${model.trim().replace(/\\/g, "/").toLowerCase()}`;
}

export function cleanTagName(name: string): string {
  return String(name ?? "")
    .trim()
    .replace(/\s+/g, " ");
}

export function withoutKey<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

export function withAssignment(map: Record<string, string>, key: string, workflowId: string): Record<string, string> {
  return { ...map, [key]: workflowId };
}

// Only existing, distinct tag ids are kept; an empty list removes the entry.
export function withTags(
  map: Record<string, string[]>,
  tags: readonly WorkflowTag[],
  key: string,
  tagIds: readonly string[],
): Record<string, string[]> {
  const known = new Set(tags.map((t) => t.id));
  const kept = [...new Set(tagIds)].filter((id) => known.has(id));
  return kept.length > 0 ? { ...map, [key]: kept } : withoutKey(map, key);
}

function dropTagFrom(map: Record<string, string[]>, tagId: string): Record<string, string[]> {
  const next: Record<string, string[]> = {};
  for (const [key, ids] of Object.entries(map)) {
    const kept = ids.filter((id) => id !== tagId);
    if (kept.length > 0) next[key] = kept;
  }
  return next;
}

export function withoutTag(data: WorkflowData, tagId: string): Partial<WorkflowData> {
  return {
    tags: data.tags.filter((t) => t.id !== tagId),
    workflowTags: dropTagFrom(data.workflowTags, tagId),
    modelTags: dropTagFrom(data.modelTags, tagId),
  };
}

function assignmentsWithout(map: Record<string, string>, workflowId: string): Record<string, string> {
  return Object.fromEntries(Object.entries(map).filter(([, id]) => id !== workflowId));
}

export function withoutWorkflow(data: WorkflowData, id: string): Partial<WorkflowData> {
  return {
    installedWorkflows: data.installedWorkflows.filter((w) => w.id !== id),
    modelTypeAssignments: assignmentsWithout(data.modelTypeAssignments, id),
    modelNameAssignments: assignmentsWithout(data.modelNameAssignments, id),
    workflowTags: withoutKey(data.workflowTags, id),
    paramOverrides: withoutKey(data.paramOverrides, id),
  };
}

// No value removes the input; node and workflow maps left empty are removed.
export function withOverride(
  overrides: ParamOverrides,
  workflowId: string,
  nodeId: string,
  input: string,
  value: unknown,
): ParamOverrides {
  const nodes = { ...(overrides[workflowId] ?? {}) };
  const inputs = { ...(nodes[nodeId] ?? {}) };
  if (value === undefined || value === null) delete inputs[input];
  else inputs[input] = value;
  if (Object.keys(inputs).length > 0) nodes[nodeId] = inputs;
  else delete nodes[nodeId];
  return Object.keys(nodes).length > 0 ? { ...overrides, [workflowId]: nodes } : withoutKey(overrides, workflowId);
}

function tagsById(data: WorkflowData, ids: readonly string[] | undefined): WorkflowTag[] {
  return (ids ?? []).map((id) => data.tags.find((t) => t.id === id)).filter((t): t is WorkflowTag => t !== undefined);
}

export function getTagsForWorkflow(data: WorkflowData, workflowId: string): WorkflowTag[] {
  return tagsById(data, data.workflowTags[workflowId]);
}

export function getTagsForModel(data: WorkflowData, model: string, mode: WorkflowMode): WorkflowTag[] {
  return tagsById(data, data.modelTags[workflowModelKey(model, mode)]);
}

// Installed workflows of this mode (or "both") whose every tag the model has;
// more tags first, then the newer install.
export function getMatchingWorkflows(data: WorkflowData, model: string, mode: WorkflowMode): InstalledWorkflow[] {
  const modelTags = new Set(data.modelTags[workflowModelKey(model, mode)] ?? []);
  if (modelTags.size === 0) return [];
  const tagCount = (w: InstalledWorkflow) => data.workflowTags[w.id]?.length ?? 0;
  return data.installedWorkflows
    .filter((w) => w.mode === mode || w.mode === "both")
    .filter((w) => {
      const tags = data.workflowTags[w.id] ?? [];
      return tags.length > 0 && tags.every((t) => modelTags.has(t));
    })
    .sort((a, b) => tagCount(b) - tagCount(a) || b.installedAt - a.installedAt);
}

const VIDEO_ADDON_TYPES = new Set<string>([...WAN_ADDON_TYPES, "animatediff"]);

export function isVideoWorkflowType(modelType: string): boolean {
  return isVideoModelType(modelType) || VIDEO_ADDON_TYPES.has(modelType);
}

// The model-name assignment wins, then the model-type one. A tagged model may
// only use its matching workflows.
export function getWorkflowForModel(data: WorkflowData, model: string, modelType: string): InstalledWorkflow | undefined {
  const mode: WorkflowMode = isVideoWorkflowType(modelType) ? "video" : "image";
  const tagged = (data.modelTags[workflowModelKey(model, mode)] ?? []).length > 0;
  const eligible = tagged ? getMatchingWorkflows(data, model, mode) : data.installedWorkflows;
  const byId = (id: string | undefined) => (id ? eligible.find((w) => w.id === id) : undefined);
  return byId(data.modelNameAssignments[model]) ?? byId(data.modelTypeAssignments[modelType]);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function stringMap(value: unknown): Record<string, string> {
  if (!isRecord(value)) return {};
  return Object.fromEntries(Object.entries(value).filter((e): e is [string, string] => typeof e[1] === "string"));
}

function idListMap(value: unknown): Record<string, string[]> {
  if (!isRecord(value)) return {};
  const out: Record<string, string[]> = {};
  for (const [key, ids] of Object.entries(value)) {
    if (Array.isArray(ids)) {
      const kept = ids.filter((id): id is string => typeof id === "string");
      if (kept.length > 0) out[key] = kept;
    }
  }
  return out;
}

// Reads the store's data from a stored envelope, field by field.
export function readWorkflowData(stored: Record<string, unknown> | WorkflowData): WorkflowData {
  const s = stored as Record<string, unknown>;
  const workflows = Array.isArray(s.installedWorkflows)
    ? (s.installedWorkflows as unknown[]).filter(
        (w): w is InstalledWorkflow => isRecord(w) && typeof w.id === "string" && typeof w.installedAt === "number",
      )
    : [];
  const tags = Array.isArray(s.tags)
    ? (s.tags as unknown[]).filter((t): t is WorkflowTag => isRecord(t) && typeof t.id === "string" && typeof t.name === "string")
    : [];
  return {
    installedWorkflows: workflows,
    modelTypeAssignments: stringMap(s.modelTypeAssignments),
    modelNameAssignments: stringMap(s.modelNameAssignments),
    tags,
    workflowTags: idListMap(s.workflowTags),
    modelTags: idListMap(s.modelTags),
    paramOverrides: isRecord(s.paramOverrides) ? (s.paramOverrides as ParamOverrides) : {},
  };
}
