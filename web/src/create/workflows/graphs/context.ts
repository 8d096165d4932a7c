// What `buildDynamicWorkflow` hands a dedicated graph builder.
import type { NodeCategories } from "../../../comfy";
import { MODEL_TYPE_DEFAULTS, type GenerationDefaults, type NodeCatalogue } from "../../../comfy/models";
import type { RenderRequest } from "../request";

export interface VideoGraphContext {
  request: RenderRequest;
  /** Already normalised (never negative). */
  seed: number;
  modelType: string;
  groups: NodeCategories;
  nodes: NodeCatalogue;
}

export type DedicatedVideoStrategy = "svd" | "wan22" | "framepack" | "minimaxh3" | "ltx25";

export function familyDefaults(type: string): GenerationDefaults {
  return (MODEL_TYPE_DEFAULTS as Record<string, GenerationDefaults>)[type] ?? MODEL_TYPE_DEFAULTS.wan;
}
