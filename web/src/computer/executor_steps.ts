// Turning the arguments of one computer_use call into steps: the element
// number resolved to its middle, key sequences split, Enter after typing;
// then each step checked and its numbers rounded before anything is sent.
export const ACTIONS = [
  "screenshot",
  "click",
  "double_click",
  "right_click",
  "move",
  "drag",
  "scroll",
  "type",
  "key",
  "wait",
  "focus_window",
  "move_window",
  "read_tree",
] as const;

export type ActionName = (typeof ACTIONS)[number];

export const MAX_KEYS_IN_A_ROW = 8;

/** A step as the model asked for it, after expansion. */
export type RawStep = Record<string, unknown> & { action?: unknown };

/** A checked step: its action and its fields, numbers rounded. */
export interface Step {
  action: ActionName;
  fields: Record<string, unknown>;
}

export interface ElementPoint {
  x: number;
  y: number;
}

const WITH_ELEMENT = new Set(["click", "double_click", "right_click", "move", "scroll"]);

/** A number, or a numeric string, else undefined. */
export function numeric(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value === "string" && value.trim() !== "") {
    const parsed = Number(value.trim());
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

const actionOf = (args: RawStep) => (typeof args.action === "string" ? args.action.trim().toLowerCase() : String(args.action ?? "").trim().toLowerCase());

export type Expansion = { ok: true; steps: RawStep[] } | { ok: false; error: string };

/** The steps of one call; `element` looked up in the current list. */
export function expandArgs(args: RawStep, elements: ReadonlyMap<number, ElementPoint>): Expansion {
  const action = actionOf(args);
  let steps: RawStep[] = [{ ...args }];
  if (args.element !== undefined && args.element !== null) {
    const number = numeric(args.element);
    const point = number === undefined ? undefined : elements.get(number);
    if (!point) return { ok: false, error: `Error: There is no element ${String(args.element)} in the current list. Use read_tree to get the list, then name an element by its number.` };
    const { element: _element, ...rest } = args;
    if (WITH_ELEMENT.has(action)) steps = [{ ...rest, x: point.x, y: point.y }];
    else if (action === "type") steps = [{ action: "click", x: point.x, y: point.y }, { ...rest }];
    else return { ok: false, error: `Error: "element" goes with click, double_click, right_click, move, scroll and type, not with "${String(args.action ?? "")}".` };
  }
  if (action === "key" && typeof args.keys === "string" && args.keys.includes(",")) {
    const parts = args.keys
      .split(",")
      .map((part) => part.trim())
      .filter(Boolean);
    if (parts.length > MAX_KEYS_IN_A_ROW) return { ok: false, error: "Error: At most 8 keys in a row in one call." };
    steps = parts.map((keys) => ({ ...args, keys }));
  }
  if (action === "type" && (args.press_enter === true || args.press_enter === "true")) steps.push({ action: "key", keys: "enter" });
  return { ok: true, steps };
}

export type Validation = { ok: true; step: Step } | { ok: false; error: string };

const fail = (error: string): Validation => ({ ok: false, error });

function coordinate(raw: RawStep, name: string): number | string {
  const value = raw[name];
  if (value === undefined || value === null || value === "") return `Error: "${name}" is missing. Coordinates are numbers from 0 to 1000.`;
  const number = numeric(value);
  const rounded = number === undefined ? undefined : Math.round(number);
  if (rounded === undefined || rounded < 0 || rounded > 1000) return `Error: "${name}" must be between 0 and 1000, relative to the latest screenshot.`;
  return rounded;
}

function coordinates(raw: RawStep, names: readonly string[], into: Record<string, unknown>): string | null {
  for (const name of names) {
    const value = coordinate(raw, name);
    if (typeof value === "string") return value;
    into[name] = value;
  }
  return null;
}

const given = (value: unknown) => value !== undefined && value !== null && value !== "";
const rounded = (value: unknown, fallback = 0) => {
  const number = numeric(value);
  return number === undefined ? fallback : Math.round(number);
};

export const WINDOW_ID_MISSING = 'Error: "window_id" is missing. Take a screenshot to see the open windows and their ids.';

/** Checks one step; `lastForeground` is the window `move_window` takes by default. */
export function validateStep(raw: RawStep, lastForeground: number | null): Validation {
  const action = actionOf(raw);
  if (!(ACTIONS as readonly string[]).includes(action)) {
    return fail(`Error: Unknown action "${action}". Use one of: ${ACTIONS.join(", ")}.`);
  }
  const fields: Record<string, unknown> = {};
  const done = (): Validation => ({ ok: true, step: { action: action as ActionName, fields } });
  switch (action) {
    case "screenshot":
      if (given(raw.monitor_id)) fields.monitor_id = numeric(raw.monitor_id) ?? raw.monitor_id;
      return done();
    case "read_tree":
      if (typeof raw.query === "string" && raw.query.trim()) fields.query = raw.query.trim();
      return done();
    case "click":
    case "double_click":
    case "right_click":
    case "move": {
      const error = coordinates(raw, ["x", "y"], fields);
      return error ? fail(error) : done();
    }
    case "drag": {
      const error = coordinates(raw, ["x", "y", "to_x", "to_y"], fields);
      return error ? fail(error) : done();
    }
    case "scroll": {
      fields.dx = rounded(raw.dx);
      fields.dy = rounded(raw.dy);
      if (fields.dx === 0 && fields.dy === 0) return fail('Error: scroll needs "dy" (down is positive) or "dx".');
      if (given(raw.x) !== given(raw.y)) return fail('Error: scroll needs both "x" and "y", or neither.');
      if (given(raw.x)) {
        const error = coordinates(raw, ["x", "y"], fields);
        if (error) return fail(error);
      }
      return done();
    }
    case "type":
      if (typeof raw.text !== "string" || raw.text === "") return fail('Error: "text" is missing.');
      fields.text = raw.text;
      return done();
    case "key":
      if (typeof raw.keys !== "string" || !raw.keys.trim()) return fail('Error: "keys" is missing. Send one key or chord such as "enter" or "ctrl+s".');
      fields.keys = raw.keys.trim();
      if (given(raw.repeat)) fields.repeat = rounded(raw.repeat, 1);
      return done();
    case "wait":
      fields.ms = Math.max(0, rounded(raw.ms, 1000));
      return done();
    case "focus_window": {
      const id = numeric(raw.window_id);
      if (id === undefined) return fail(WINDOW_ID_MISSING);
      fields.window_id = id;
      return done();
    }
    case "move_window": {
      const id = numeric(raw.window_id) ?? lastForeground ?? undefined;
      if (id === undefined) return fail(WINDOW_ID_MISSING);
      fields.window_id = id;
      if (given(raw.width) !== given(raw.height)) return fail('Error: move_window needs both "width" and "height", or neither.');
      if (!given(raw.x) && !given(raw.y) && (given(raw.dx) || given(raw.dy))) {
        fields.dx = rounded(raw.dx);
        fields.dy = rounded(raw.dy);
      } else {
        const error = coordinates(raw, ["x", "y"], fields);
        if (error) return fail(error);
      }
      if (given(raw.width)) {
        fields.width = rounded(raw.width);
        fields.height = rounded(raw.height);
      }
      return done();
    }
  }
  return fail(`Error: Unknown action "${action}". Use one of: ${ACTIONS.join(", ")}.`);
}

export const isLook = (step: Pick<Step, "action">) => step.action === "screenshot" || step.action === "read_tree";

/** Steps that aim the pointer, and so are tied to the frame the model saw. */
export function isPointerStep(step: Step): boolean {
  if (["click", "double_click", "right_click", "move", "drag"].includes(step.action)) return true;
  return step.action === "scroll" && step.fields.x !== undefined;
}

/** The action object the backend takes. */
export function backendAction(step: Step): Record<string, unknown> {
  return { type: step.action, ...step.fields };
}
