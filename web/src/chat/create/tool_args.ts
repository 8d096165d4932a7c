// Reading the loosely shaped arguments chat models send to the Create tools:
// numbers for text, JSON text for objects and lists, empty values as absent.

export class ToolArgError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ToolArgError";
  }
}

export type Args = Record<string, unknown>;

export const isPlainObject = (value: unknown): value is Args => !!value && typeof value === "object" && !Array.isArray(value);

/** Nothing, blank text, an empty list or an empty object. */
export function isEmptyValue(value: unknown): boolean {
  if (value === undefined || value === null) return true;
  if (typeof value === "string") return value.trim() === "";
  if (Array.isArray(value)) return value.length === 0;
  if (isPlainObject(value)) return Object.keys(value).length === 0;
  return false;
}

export function checkFields(owner: string, args: Args, allowed: readonly string[]): void {
  const unknown = Object.keys(args).filter((key) => !allowed.includes(key) && !isEmptyValue(args[key]));
  if (!unknown.length) return;
  throw new ToolArgError(`${owner}: unknown field${unknown.length > 1 ? "s" : ""} ${unknown.join(", ")}. Allowed: ${allowed.join(", ")}.`);
}

/** A text value (numbers become text), or undefined when absent. */
export function readText(name: string, value: unknown): string | undefined {
  if (isEmptyValue(value)) return undefined;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (typeof value !== "string") throw new ToolArgError(`${name} must be text.`);
  return value.trim();
}

/** An object or list value, parsed from JSON text when it arrives as text. */
export function readJson(name: string, value: unknown): unknown {
  if (typeof value === "string") {
    const text = value.trim();
    if (text.startsWith("{") || text.startsWith("[")) {
      try {
        return JSON.parse(text);
      } catch {
        throw new ToolArgError(`${name} is not valid JSON.`);
      }
    }
  }
  return value;
}

export function readObject(name: string, value: unknown): Args | undefined {
  const parsed = readJson(name, value);
  if (isEmptyValue(parsed)) return undefined;
  if (!isPlainObject(parsed)) throw new ToolArgError(`${name} must be an object.`);
  return parsed;
}

/** The object with its empty fields dropped. */
export function withoutEmpty(args: Args): Args {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => !isEmptyValue(value)));
}
