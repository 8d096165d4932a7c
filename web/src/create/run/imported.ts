// An imported workflow assigned to the run's model is used only when its
// loader fits the model: FLUX, FLUX 2, Z-Image, Wan and Hunyuan files load
// through UNETLoader, every other type through CheckpointLoaderSimple.
import type { RenderDeps } from "./deps";
import type { ModelPick } from "./model_pick";

const UNET_TYPES = new Set(["flux", "flux2", "zimage", "wan", "hunyuan"]);

export interface ImportedChoice {
  name: string;
  workflow: Record<string, unknown>;
}

/** Every node class a stored workflow names, in the API form or the editor form. */
export function workflowClasses(value: unknown, found = new Set<string>(), depth = 0): Set<string> {
  if (!value || typeof value !== "object" || depth > 6) return found;
  if (Array.isArray(value)) {
    for (const item of value) workflowClasses(item, found, depth + 1);
    return found;
  }
  const record = value as Record<string, unknown>;
  if (typeof record.class_type === "string") found.add(record.class_type);
  if (Array.isArray(record.nodes)) {
    for (const node of record.nodes) if (node && typeof (node as { type?: unknown }).type === "string") found.add((node as { type: string }).type);
  }
  for (const child of Object.values(record)) if (child && typeof child === "object") workflowClasses(child, found, depth + 1);
  return found;
}

/** The reason a workflow does not fit the model type, or null when it fits. */
export function loaderMismatch(classes: ReadonlySet<string>, modelType: string): string | null {
  const unet = classes.has("UNETLoader");
  const checkpoint = classes.has("CheckpointLoaderSimple");
  if (UNET_TYPES.has(modelType) && checkpoint && !unet) return `a ${modelType} model loads through UNETLoader, but the workflow only has CheckpointLoaderSimple`;
  if (!UNET_TYPES.has(modelType) && unet && !checkpoint) return `a ${modelType} model loads through CheckpointLoaderSimple, but the workflow only has UNETLoader`;
  return null;
}

export function importedWorkflowFor(deps: RenderDeps, pick: ModelPick): ImportedChoice | null {
  const stored = deps.workflowForModel(pick.model, pick.modelType);
  if (!stored) return null;
  const name = typeof stored.name === "string" && stored.name ? stored.name : stored.id;
  const mismatch = loaderMismatch(workflowClasses(stored), pick.modelType);
  if (mismatch) {
    console.warn(`[create] The imported workflow "${name}" does not fit ${pick.model}: ${mismatch}. Using the automatic builder.`);
    return null;
  }
  return { name, workflow: stored as Record<string, unknown> };
}
