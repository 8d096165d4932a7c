// The model record (one row of the model inventory) and the values the model
// store keeps about picks and pulls.
import type { ModelSource, ModelType } from "../comfy/models";

export type ModelKind = "text" | "image" | "video";

export interface ModelRecord {
  // The model key: unique across the inventory.
  name: string;
  // The provider's own model id.
  model: string;
  // Bytes; 0 when unknown.
  size: number;
  type: ModelKind;
  provider?: string;
  providerName?: string;
  providerEntry?: string;
  contextLength?: number;
  supportsTools?: boolean;
  supportsVision?: boolean;
  createInChat?: boolean;
  limitedCapacity?: boolean;
  thinkMode?: string;
  effortLevels?: string[];
  effortDefault?: string;
  effortNote?: string;
  effortLocal?: boolean;
  declaredContext?: number;
  creditRates?: unknown;
  flash?: boolean;
  unfiltered?: boolean;
  unrestricted?: boolean;
  // Only when it differs from the id.
  displayName?: string;
  // Built-in engine rows.
  path?: string;
  imagePartInstalled?: boolean;
  // ComfyUI rows.
  format?: string;
  architecture?: ModelType;
  source?: ModelSource;
  // Ollama rows keep Ollama's own details.
  digest?: string;
  modified_at?: string;
  details?: { parameter_size?: string; quantization_level?: string; [key: string]: unknown };
  // LM Studio's model key, when the row came from LM Studio.
  lmsKey?: string;
  // Listed by the server the built-in engine displaced from the openai slot.
  fromDisplacedServer?: boolean;
}

export interface PullProgressState {
  status: string;
  total?: number;
  completed?: number;
  digest?: string;
  [key: string]: unknown;
}

export interface ActivePull {
  progress: PullProgressState;
  controller: AbortController | null;
  paused: boolean;
  complete: boolean;
}

export type CategoryFilter = "all" | ModelKind;

// An old automatic cloud pick that hydration clears once.
export const RETIRED_AUTO_CLOUD_PICK = "re-durer::meta-llama/Meta-Llama-3.1-8B-Instruct-Turbo";

export const ENGINE_GROUP_NAME = "Velto Engine";
