// Layout rules of a cloud model's option schema: the display order of its
// fields, which fields sit at half width, and the label of a field name.

export interface FieldSchema {
  type?: string | string[];
  title?: string;
  description?: string;
  enum?: readonly unknown[];
  default?: unknown;
  minimum?: number;
  maximum?: number;
  step?: number;
  maxItems?: number;
  items?: { properties?: { path?: { enum?: readonly unknown[] } } } & Record<string, unknown>;
  [hint: string]: unknown;
}

export interface OptionSchema {
  properties?: Record<string, FieldSchema>;
  "x-order-properties"?: readonly string[];
  [key: string]: unknown;
}

/** The field's type, the first that is not "null" when the schema lists several. */
export function fieldType(field: FieldSchema): string {
  return Array.isArray(field.type) ? (field.type.find((t) => t !== "null") ?? "") : (field.type ?? "");
}

/** The fields in "x-order-properties" order; fields it does not name follow in schema order. */
export function orderedSchemaFields(schema: OptionSchema | null | undefined): [string, FieldSchema][] {
  const entries = Object.entries(schema?.properties ?? {});
  const order = Array.isArray(schema?.["x-order-properties"]) ? schema["x-order-properties"] : [];
  const rank = (name: string) => {
    const at = order.indexOf(name);
    return at < 0 ? order.length : at;
  };
  // Array.prototype.sort is stable, so unlisted fields keep their schema order.
  return entries.sort(([a], [b]) => rank(a) - rank(b));
}

const NARROW_ENUM_CHARS = 12;

/** Check boxes, numbers and short drop-downs take half the panel's width. */
export function isNarrowField(field: FieldSchema): boolean {
  const type = fieldType(field);
  if (type === "boolean" || type === "integer" || type === "number") return true;
  return Array.isArray(field.enum) && field.enum.length > 0 && field.enum.every((v) => String(v).length <= NARROW_ENUM_CHARS);
}

/** "num_frames" → "Num frames". */
export function humanizeFieldName(name: string): string {
  const words = name.replace(/_/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}
