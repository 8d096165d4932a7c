// The shapes of the cloud's media catalogue: its classic models (the cloud's
// own list) and the studio models this interface prices itself.
import type { JobKind } from "../jobs";

export type ModelTier = "best" | "standard" | "older";
export type ModelWeights = "open" | "open-family" | "closed";

export interface LengthPrice {
  block: number;
  per_block: number;
  min?: number;
  max?: number;
  quote?: number;
  basis?: "audio" | "video" | "chars" | "extension" | (string & {});
}

export interface ClassicCredits {
  base?: number;
  lora?: number;
  long?: number;
  per_s?: number;
  by_duration?: Record<string, number>;
  length?: LengthPrice;
}

export interface CloudModel {
  id: string;
  label: string;
  native_label?: string;
  kind: JobKind;
  ops?: string[];
  t2v?: boolean;
  i2v?: boolean;
  edit?: boolean;
  cfg?: boolean;
  lora?: boolean;
  maskless?: boolean;
  lipsync_source?: "image" | "video";
  lyrics?: boolean;
  negative_prompt?: boolean;
  adult?: boolean;
  tier?: ModelTier;
  weights?: ModelWeights;
  clip?: { short?: number; long?: number; durations?: number[] };
  credits?: ClassicCredits;
  quote_required?: boolean;
  createInChat?: boolean;
  [field: string]: unknown;
}

export interface OperationPrices {
  removebg?: number;
  eraser?: number;
  upscale_image?: number;
  upscale_image_res?: Record<string, number>;
  upscale_video_min?: number;
  upscale_video_per_s?: number;
}

export type StudioPriceMode = "output" | "input" | "both" | "inout" | "flat" | "characters";

export interface StudioPrice {
  mode: StudioPriceMode;
  /** Resolution → dollars per unit; "default" when the price ignores resolution. */
  rates: Record<string, number>;
  resolutionField?: string;
  durationField?: string;
  unitDivisor?: number;
  blockSeconds?: number;
  minSeconds?: number;
  maxSeconds?: number;
  extraImage?: number;
  perUnitField?: string;
}

export interface StudioModel {
  id: string;
  label: string;
  kind: JobKind;
  adult: boolean;
  tier: ModelTier;
  weights: ModelWeights;
  price: StudioPrice;
  /** Schema field → the job parameter that carries the uploaded file. */
  inputs: Record<string, string>;
  defaults: Record<string, unknown>;
  promptField?: string;
  sourceModel?: string;
  schema: string;
}

export interface SchemaProperty {
  type?: "string" | "integer" | "number" | "boolean" | "array" | "object";
  enum?: unknown[];
  default?: unknown;
  minimum?: number;
  maximum?: number;
  minItems?: number;
  maxItems?: number;
  items?: SchemaProperty;
  properties?: Record<string, SchemaProperty>;
  required?: string[];
  format?: string;
  disabled?: boolean;
  description?: string;
  step?: number;
  "x-ui-component"?: string;
  "x-rows"?: number;
  [hint: string]: unknown;
}

export interface OptionSchema {
  type: "object";
  additionalProperties: false;
  properties: Record<string, SchemaProperty>;
  required: string[];
  "x-order-properties"?: string[];
}
