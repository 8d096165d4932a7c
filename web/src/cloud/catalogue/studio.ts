// The studio models' option schemas at work: which options a model takes,
// validating them, resolving them with the defaults, and pricing a run.
import { CLASSIC_SCHEMA_NAMES, OPTION_SCHEMAS } from "./schemas";
import { CREDITS_PER_DOLLAR, STUDIO_MODELS } from "./studio_models";
import type { OptionSchema, SchemaProperty, StudioModel } from "./types";

export type Options = Record<string, unknown>;

export const isPlainObject = (value: unknown): value is Options =>
  !!value && typeof value === "object" && !Array.isArray(value) && Object.getPrototypeOf(value) === Object.prototype;

export function studioModel(id: string): StudioModel | undefined {
  return Object.prototype.hasOwnProperty.call(STUDIO_MODELS, id) ? STUDIO_MODELS[id] : undefined;
}

export function isStudioModel(id: string): boolean {
  return studioModel(id) !== undefined;
}

export function studioSchema(id: string): OptionSchema {
  const model = studioModel(id);
  const schema = model ? OPTION_SCHEMAS[model.schema] : undefined;
  if (!schema) throw new Error("Unknown studio model");
  return schema;
}

export function promptFieldOf(id: string): string {
  return studioModel(id)?.promptField ?? "prompt";
}

/** Whether a field holds media: an address or a list of them, which come as inputs, never as options. */
export function isMediaLikeField(name: string, entry: SchemaProperty): boolean {
  if (name.endsWith("_id")) return false;
  const shaped = (entry.type === "string" && !entry.enum) || entry.type === "array" || entry.type === undefined;
  if (!shaped) return false;
  return entry.format === "uri" || /url|image|video|audio|mask|reference/i.test(name);
}

export function studioOptionFields(id: string): string[] {
  const model = studioModel(id);
  if (!model) return [];
  const schema = studioSchema(id);
  const skip = new Set([...Object.keys(model.inputs), promptFieldOf(id), "enable_base64_output", "enable_sync_mode"]);
  return Object.entries(schema.properties)
    .filter(([name, entry]) => !skip.has(name) && !entry.disabled && !isMediaLikeField(name, entry))
    .map(([name]) => name);
}

export const SIZE_TEXT = "Size must be width*height in pixels, each side 256 to 4096";

export function validateOptionValue(value: unknown, entry: SchemaProperty, name: string): void {
  if (name.split(".").pop() === "size" && !entry.enum) {
    const low = Math.max(entry.minimum ?? 256, 256);
    const high = Math.min(entry.maximum ?? 4096, 4096);
    const match = typeof value === "string" ? /^(\d+)\*(\d+)$/.exec(value) : null;
    const sides = match ? [Number(match[1]), Number(match[2])] : [];
    if (!match || sides.some((side) => side < low || side > high)) throw new Error(SIZE_TEXT);
    return;
  }
  if (entry.enum) {
    if (!entry.enum.some((option) => option === value)) throw new Error(`Choose a supported ${name}`);
    return;
  }
  const invalid = () => new Error(`Invalid ${name}`);
  switch (entry.type) {
    case "string":
      if (typeof value !== "string" || value.length > 4000) throw invalid();
      return;
    case "boolean":
      if (typeof value !== "boolean") throw invalid();
      return;
    case "number":
    case "integer":
      if (typeof value !== "number" || !Number.isFinite(value)) throw invalid();
      if (entry.type === "integer" && !Number.isInteger(value)) throw invalid();
      if (entry.minimum !== undefined && value < entry.minimum) throw invalid();
      if (entry.maximum !== undefined && value > entry.maximum) throw invalid();
      return;
    case "array": {
      if (!Array.isArray(value)) throw invalid();
      if (value.length < (entry.minItems ?? 0) || value.length > (entry.maxItems ?? 30)) throw invalid();
      if (entry.items) value.forEach((item) => validateOptionValue(item, entry.items!, name));
      return;
    }
    case "object": {
      if (!isPlainObject(value)) throw invalid();
      const properties = entry.properties ?? {};
      for (const key of entry.required ?? []) if (!(key in value)) throw new Error(`Missing ${name}.${key}`);
      for (const [key, item] of Object.entries(value)) {
        const inner = properties[key];
        if (!inner) throw new Error(`Unsupported ${name}.${key}`);
        validateOptionValue(item, inner, `${name}.${key}`);
      }
      return;
    }
    default:
      return;
  }
}

export const PROMPT_MISSING_TEXT = "Enter a prompt before starting";

/** The options a run sends: defaults, then schema defaults, then the given options; fails with the first problem. */
export function resolveStudioOptions(id: string, prompt: string, options?: unknown, requirePrompt = true): Options {
  const model = studioModel(id);
  const schema = studioSchema(id);
  if (options !== undefined && options !== null && !isPlainObject(options)) throw new Error("Invalid model options");
  const fields = studioOptionFields(id);
  const resolved: Options = { ...(model?.defaults ?? {}) };
  for (const field of fields) {
    const fallback = schema.properties[field]?.default;
    if (!(field in resolved) && fallback !== undefined) resolved[field] = fallback;
  }
  for (const [key, value] of Object.entries((options as Options | undefined) ?? {})) {
    if (!fields.includes(key)) throw new Error(`Unsupported model option: ${key}`);
    validateOptionValue(value, schema.properties[key]!, key);
    resolved[key] = value;
  }
  for (const [key, value] of Object.entries(resolved)) {
    const entry = schema.properties[key];
    if (!entry) throw new Error(`Unsupported default: ${key}`);
    validateOptionValue(value, entry, key);
  }
  const promptField = promptFieldOf(id);
  if (requirePrompt && schema.required.includes(promptField) && !prompt.trim()) throw new Error(PROMPT_MISSING_TEXT);
  if (schema.properties[promptField]) validateOptionValue(prompt, { type: "string" }, promptField);
  const inputs = new Set(Object.keys(model?.inputs ?? {}));
  for (const key of schema.required) {
    if (inputs.has(key) || key === promptField) continue;
    if (resolved[key] === undefined || resolved[key] === null || resolved[key] === "") throw new Error(`Missing ${key}`);
  }
  return resolved;
}

export function inputLengthText(maxSeconds: number): string {
  return `Input must be no longer than ${maxSeconds} seconds`;
}

/** Credits of one studio run for its resolved options. */
export function studioCredits(id: string, options: Options, inputSeconds?: number, images = 1, characters = 100): number {
  const model = studioModel(id);
  if (!model) throw new Error("Unknown studio model");
  const price = model.price;
  const resolution = options[price.resolutionField ?? "resolution"];
  const rateKey = resolution === undefined || resolution === null ? "default" : String(resolution);
  const rate = Object.prototype.hasOwnProperty.call(price.rates, rateKey) ? price.rates[rateKey] : undefined;
  if (rate === undefined) throw new Error("Unpriced resolution");
  const durationField = price.durationField ?? "duration";
  const duration = options[durationField];
  let units = price.mode === "characters" ? Math.max(1, characters / 100) : 1;
  if (price.mode === "output") {
    units = Number(duration) / (price.unitDivisor ?? 1);
    if (price.blockSeconds) units = Math.ceil(units / price.blockSeconds - 1e-9) * price.blockSeconds;
  } else if (price.mode === "input" || price.mode === "both" || price.mode === "inout") {
    const maxSeconds = price.maxSeconds ?? 120;
    const seconds = Number(inputSeconds);
    if (!Number.isFinite(seconds) || seconds === 0 || seconds > maxSeconds) throw new Error(inputLengthText(maxSeconds));
    units = Math.max(price.minSeconds ?? 3, Math.ceil(seconds));
    if (price.mode === "both") units += Number(duration);
    if (price.mode === "inout") units = (units + (duration === undefined ? units : Number(duration))) / 2;
  }
  if (!Number.isFinite(units) || units <= 0) throw new Error("Invalid duration");
  const perUnit = price.perUnitField ? Number(options[price.perUnitField] ?? 1) : 1;
  if (!Number.isFinite(perUnit) || perUnit <= 0) throw new Error("Invalid size");
  const dollars = rate * units * perUnit + (price.extraImage ?? 0) * Math.max(0, images - 1);
  return Math.ceil(dollars * CREDITS_PER_DOLLAR - 1e-8);
}

export function studioDefaultCredits(id: string): number {
  return studioCredits(id, resolveStudioOptions(id, "", {}, false), 5);
}

export function tryStudioCredits(id: string, options?: unknown, seconds?: number, images?: number, characters?: number): number | undefined {
  try {
    return studioCredits(id, resolveStudioOptions(id, "", options, false), seconds, images ?? 1, characters ?? 100);
  } catch {
    return undefined;
  }
}

/** The job parameters of a studio model's required inputs, sorted. */
export function requiredInputPaths(id: string): string[] {
  const model = studioModel(id);
  if (!model) return [];
  const required = new Set(studioSchema(id).required);
  return Object.entries(model.inputs)
    .filter(([field]) => required.has(field))
    .map(([, param]) => param)
    .sort();
}

/** Whether a model's schema has a field; classic models answer through their schema for the operation. */
export function studioModelHasField(id: string, field: string, op?: string, withCharacter = false): boolean {
  if (isStudioModel(id)) return field in studioSchema(id).properties;
  const names = CLASSIC_SCHEMA_NAMES[id];
  if (!names) return false;
  const base = op === "animate" || op === "edit" ? "i2" : "t2";
  const order = [withCharacter ? (`${base}Lora` as const) : null, base, "i2" as const].filter(Boolean) as (keyof typeof names)[];
  const name = order.map((mode) => names[mode]).find((candidate) => candidate !== undefined);
  return !!name && field in (OPTION_SCHEMAS[name]?.properties ?? {});
}
