// Checks tool arguments against the tool's schema, repairing what a model
// commonly gets wrong (numbers and booleans as text, a single value for a
// list) and naming every failure by its argument path.
import type { JsonSchema } from "./types";

export interface ValidationResult {
  ok: boolean;
  value: Record<string, unknown>;
  errors: string[];
}

function typeName(value: unknown): string {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  return typeof value;
}

function repair(schema: JsonSchema, value: unknown, path: string, errors: string[]): unknown {
  const type = schema.type;
  let current = value;
  if ((type === "number" || type === "integer") && typeof current === "string" && current.trim() !== "") {
    const parsed = Number(current.trim());
    if (Number.isFinite(parsed)) current = parsed;
  }
  if (type === "boolean" && (current === "true" || current === "false")) current = current === "true";
  if (type === "array" && !Array.isArray(current) && current !== undefined) {
    if (typeof current === "string" && current.trim().startsWith("[")) {
      try {
        current = JSON.parse(current);
      } catch {
        // left as it is; the type test below names it
      }
    }
    if (!Array.isArray(current)) current = [current];
  }
  if (type === "object" && typeof current === "string" && current.trim().startsWith("{")) {
    try {
      current = JSON.parse(current);
    } catch {
      // named by the type test below
    }
  }
  const actual = typeName(current);
  const typeOk =
    !type ||
    (type === "integer" ? typeof current === "number" && Number.isInteger(current) : type === "number" ? typeof current === "number" && Number.isFinite(current) : actual === type);
  if (!typeOk) {
    errors.push(`${path}: expected ${type}, got ${actual}`);
    return current;
  }
  if (schema.enum && !schema.enum.some((allowed) => allowed === current)) {
    errors.push(`${path}: value must be one of: ${schema.enum.map((allowed) => JSON.stringify(allowed)).join(", ")}`);
  }
  if (type === "array" && schema.items && Array.isArray(current)) {
    return current.map((item, index) => repair(schema.items!, item, `${path}[${index}]`, errors));
  }
  if ((type === "object" || schema.properties) && current && typeof current === "object" && !Array.isArray(current)) {
    return repairObject(schema, current as Record<string, unknown>, path, errors);
  }
  return current;
}

function repairObject(schema: JsonSchema, value: Record<string, unknown>, path: string, errors: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = { ...value };
  for (const name of schema.required ?? []) {
    if (out[name] === undefined || out[name] === null) errors.push(`${path}: required property '${name}' is missing`);
  }
  for (const [name, property] of Object.entries(schema.properties ?? {})) {
    if (out[name] === undefined || out[name] === null) continue;
    out[name] = repair(property, out[name], path ? `${path}.${name}` : name, errors);
  }
  return out;
}

export function validateToolArgs(schema: JsonSchema | undefined, args: unknown): ValidationResult {
  const value = args && typeof args === "object" && !Array.isArray(args) ? (args as Record<string, unknown>) : {};
  if (!schema) return { ok: true, value, errors: [] };
  const errors: string[] = [];
  const repaired = repairObject(schema, value, "args", errors);
  return { ok: errors.length === 0, value: repaired, errors };
}

/** The hint beside an argument failure: what the tool needs and what was sent. */
export function requiredFieldsHint(tool: string, schema: JsonSchema | undefined, sent: unknown): string {
  const required = (schema?.required ?? []).map((name) => {
    const type = schema?.properties?.[name]?.type;
    return type ? `${name} (${type})` : name;
  });
  const keys = sent && typeof sent === "object" ? Object.keys(sent) : [];
  return `${tool} requires ${required.length > 0 ? required.join(", ") : "no fields"}. You sent ${keys.length > 0 ? keys.join(", ") : "(empty)"}. Retry with all required fields present.`;
}
