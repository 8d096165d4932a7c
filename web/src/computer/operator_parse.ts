// Reading one answer of the screen operator: the first JSON object of the
// answer, its thought and note, and its action turned into the steps the
// computer executor runs. Models name things in many ways, so every common
// alias of an action and its fields is accepted.
import type { ToolArgs } from "../agent/types";

export type OperatorFormat = "holo" | "generic";

export type OperatorAnswer =
  | { kind: "steps"; thought: string; note: string; steps: ToolArgs[] }
  | { kind: "done"; thought: string; note: string; summary: string }
  | { kind: "ask"; thought: string; note: string; question: string };

export type ParsedAnswer = { ok: true; answer: OperatorAnswer } | { ok: false; error: string };

export const COORDINATES_ERROR = "Coordinates must be integers from 0 to 1000 on both axes, relative to the screenshot.";
const THOUGHT_LIMIT = 300;
const SAID_LIMIT = 600;
const NAME_LIMIT = 40;

const ACTION_ALIASES: Record<string, string> = {
  click: "click",
  left_click: "click",
  tap: "click",
  double_click: "double_click",
  doubleclick: "double_click",
  right_click: "right_click",
  rightclick: "right_click",
  move: "move",
  hover: "move",
  mouse_move: "move",
  drag: "drag",
  drag_and_drop: "drag",
  scroll: "scroll",
  type: "type",
  write: "type",
  input: "type",
  type_text: "type",
  key: "key",
  press: "key",
  press_key: "key",
  hotkey: "key",
  keypress: "key",
  wait: "wait",
  sleep: "wait",
  focus_window: "focus_window",
  switch_window: "focus_window",
  move_window: "move_window",
  resize_window: "move_window",
  place_window: "move_window",
  done: "done",
  answer: "done",
  finish: "done",
  finished: "done",
  complete: "done",
  ask: "ask",
  ask_user: "ask",
  question: "ask",
};

const CLICK_LIKE = new Set(["click", "double_click", "right_click", "move"]);

class Unusable extends Error {}

/** The first complete JSON object in the text, braces counted outside strings. */
export function firstJsonObject(text: string): Record<string, unknown> | null {
  let start = text.indexOf("{");
  while (start >= 0) {
    let depth = 0;
    let inString = false;
    let escaped = false;
    for (let i = start; i < text.length; i += 1) {
      const ch = text[i];
      if (inString) {
        if (escaped) escaped = false;
        else if (ch === "\\") escaped = true;
        else if (ch === '"') inString = false;
        continue;
      }
      if (ch === '"') inString = true;
      else if (ch === "{") depth += 1;
      else if (ch === "}") {
        depth -= 1;
        if (depth === 0) {
          try {
            const value: unknown = JSON.parse(text.slice(start, i + 1));
            if (value && typeof value === "object" && !Array.isArray(value)) return value as Record<string, unknown>;
          } catch {
            // not JSON after all: look for the next object
          }
          break;
        }
      }
    }
    start = text.indexOf("{", start + 1);
  }
  return null;
}

export function collapseSpace(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

export function cutText(text: string, limit: number): string {
  return text.length > limit ? `${text.slice(0, limit - 3)}...` : text;
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function firstText(source: Record<string, unknown>, keys: readonly string[]): string {
  for (const key of keys) {
    const value = source[key];
    if (typeof value === "string" && value.trim()) return value;
  }
  return "";
}

function asNumber(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value.trim() && Number.isFinite(Number(value))) return Number(value);
  return null;
}

function gridNumber(value: unknown): number {
  const number = asNumber(value);
  const rounded = number === null ? null : Math.round(number);
  if (rounded === null || rounded < 0 || rounded > 1000) throw new Unusable(COORDINATES_ERROR);
  return rounded;
}

function pairFrom(source: Record<string, unknown>, xKeys: readonly [string, string][], arrayKeys: readonly string[]): [number, number] | null {
  for (const [xKey, yKey] of xKeys) {
    if (source[xKey] !== undefined || source[yKey] !== undefined) return [gridNumber(source[xKey]), gridNumber(source[yKey])];
  }
  for (const key of arrayKeys) {
    const value = source[key];
    if (value === undefined || value === null) continue;
    if (!Array.isArray(value) || value.length !== 2) throw new Unusable(COORDINATES_ERROR);
    return [gridNumber(value[0]), gridNumber(value[1])];
  }
  return null;
}

const position = (source: Record<string, unknown>) => pairFrom(source, [["x", "y"]], ["point", "coordinate", "coordinates", "position"]);
const endPosition = (source: Record<string, unknown>) =>
  pairFrom(
    source,
    [
      ["to_x", "to_y"],
      ["x2", "y2"],
      ["end_x", "end_y"],
    ],
    ["to", "end", "target"],
  );

/** A positive integer, or a text of digits, optionally in square brackets; anything else names no element. */
function elementOf(source: Record<string, unknown>): number | null {
  const value = source.element;
  if (typeof value === "number" && Number.isInteger(value) && value > 0) return value;
  if (typeof value === "string") {
    const match = /^\s*\[?\s*(\d+)\s*\]?\s*$/.exec(value);
    if (match && Number(match[1]) > 0) return Number(match[1]);
  }
  return null;
}

function placeOf(source: Record<string, unknown>, required: boolean): ToolArgs {
  const element = elementOf(source);
  if (element !== null) return { element };
  const point = position(source);
  if (point) return { x: point[0], y: point[1] };
  if (required) throw new Unusable(COORDINATES_ERROR);
  return {};
}

function windowIdOf(source: Record<string, unknown>): number | null {
  return asNumber(source.window_id ?? source.id);
}

function scrollStep(source: Record<string, unknown>): ToolArgs {
  let dy = asNumber(source.dy);
  let dx = asNumber(source.dx);
  if (dy === null && dx === null) {
    const direction = textOf(source.direction).trim().toLowerCase();
    const amount = Math.max(1, Math.round(asNumber(source.amount) ?? 3));
    if (direction === "down") dy = amount;
    else if (direction === "up") dy = -amount;
    else if (direction === "right") dx = amount;
    else if (direction === "left") dx = -amount;
    else throw new Unusable('Scroll needs "dy" (down is positive) or a direction.');
  }
  return { action: "scroll", ...placeOf(source, false), dx: Math.round(dx ?? 0), dy: Math.round(dy ?? 0) };
}

function keyText(source: Record<string, unknown>): string {
  for (const key of ["keys", "key", "combo"]) {
    const value = source[key];
    if (Array.isArray(value)) {
      const joined = value.map((part) => String(part).trim()).filter(Boolean).join("+");
      if (joined) return joined;
    } else if (typeof value === "string" && value.trim()) return value.trim();
  }
  throw new Unusable("The key to press is missing.");
}

function waitMs(source: Record<string, unknown>): number {
  const ms = asNumber(source.ms);
  const seconds = asNumber(source.seconds);
  const wanted = ms ?? (seconds !== null ? seconds * 1000 : 1000);
  return Math.min(10_000, Math.max(0, Math.round(wanted)));
}

function moveWindowStep(source: Record<string, unknown>): ToolArgs {
  const step: ToolArgs = { action: "move_window" };
  const id = windowIdOf(source);
  if (id !== null) step.window_id = id;
  const x = asNumber(source.x);
  const y = asNumber(source.y);
  const dx = asNumber(source.dx);
  const dy = asNumber(source.dy);
  if (x === null && y === null && (dx !== null || dy !== null)) {
    step.dx = Math.round(dx ?? 0);
    step.dy = Math.round(dy ?? 0);
  } else {
    if (x !== null) step.x = x;
    if (y !== null) step.y = y;
  }
  const width = asNumber(source.width);
  const height = asNumber(source.height);
  if (width !== null && height !== null) {
    step.width = width;
    step.height = height;
  }
  return step;
}

function stepsOf(name: string, source: Record<string, unknown>): ToolArgs[] {
  if (CLICK_LIKE.has(name)) return [{ action: name, ...placeOf(source, true) }];
  switch (name) {
    case "drag": {
      const from = position(source);
      const to = endPosition(source);
      if (!from || !to) throw new Unusable(COORDINATES_ERROR);
      return [{ action: "drag", x: from[0], y: from[1], to_x: to[0], to_y: to[1] }];
    }
    case "scroll":
      return [scrollStep(source)];
    case "type": {
      const text = firstText(source, ["text", "content", "value"]);
      if (!text) throw new Unusable("The text to type is missing.");
      const element = elementOf(source);
      const steps: ToolArgs[] = [{ action: "type", text, ...(element !== null ? { element } : {}) }];
      if (source.press_enter === true || source.submit === true) steps.push({ action: "key", keys: "enter" });
      return steps;
    }
    case "key":
      return [{ action: "key", keys: keyText(source) }];
    case "wait":
      return [{ action: "wait", ms: waitMs(source) }];
    case "focus_window": {
      const id = windowIdOf(source);
      if (id === null) throw new Unusable("The window id is missing.");
      return [{ action: "focus_window", window_id: id }];
    }
    default:
      return [moveWindowStep(source)];
  }
}

function actionObject(whole: Record<string, unknown>, format: OperatorFormat): Record<string, unknown> {
  const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === "object" && !Array.isArray(value);
  if (isObject(whole.tool_call)) return whole.tool_call;
  if (format === "holo") {
    if (isObject(whole.tool)) return whole.tool;
    throw new Unusable('The answer has no "tool_call".');
  }
  if (isObject(whole.action)) return whole.action;
  return whole;
}

function actionName(source: Record<string, unknown>): string {
  for (const key of ["action", "tool_name", "type", "name"]) {
    const value = source[key];
    if (typeof value === "string" && value.trim()) return value.trim().toLowerCase();
  }
  return "";
}

/** Reads one operator answer; a failure names what to correct, in one sentence. */
export function parseOperatorAnswer(raw: string, format: OperatorFormat): ParsedAnswer {
  const text = raw.replace(/<think>[\s\S]*?<\/think>/gi, "");
  const whole = firstJsonObject(text);
  if (!whole) return { ok: false, error: "The answer was not a JSON object." };
  const thought = cutText(collapseSpace(firstText(whole, ["thought", "reasoning"])), THOUGHT_LIMIT);
  const note = cutText(collapseSpace(textOf(whole.note)), THOUGHT_LIMIT);
  try {
    const source = actionObject(whole, format);
    const given = actionName(source);
    const name = ACTION_ALIASES[given];
    if (!name) return { ok: false, error: `Unknown action "${given.slice(0, NAME_LIMIT)}".` };
    if (name === "done") {
      const summary = firstText(source, ["summary", "content", "answer", "text"]) || thought || "The task is finished.";
      return { ok: true, answer: { kind: "done", thought, note, summary: cutText(summary.trim(), SAID_LIMIT) } };
    }
    if (name === "ask") {
      const question = firstText(source, ["question", "content", "text"]);
      if (!question) return { ok: false, error: "The question is missing." };
      return { ok: true, answer: { kind: "ask", thought, note, question: cutText(question.trim(), SAID_LIMIT) } };
    }
    return { ok: true, answer: { kind: "steps", thought, note, steps: stepsOf(name, source) } };
  } catch (error) {
    if (error instanceof Unusable) return { ok: false, error: error.message };
    throw error;
  }
}

/** The label of one step in the progress and in "Step N: LABEL.". */
export function stepLabel(step: ToolArgs): string {
  const element = typeof step.element === "number" ? step.element : null;
  const at = element !== null ? ` element ${element}` : ` at ${String(step.x)}, ${String(step.y)}`;
  switch (step.action) {
    case "click":
      return element !== null ? `Click element ${element}` : `Click at ${String(step.x)}, ${String(step.y)}`;
    case "double_click":
      return `Double click${at}`;
    case "right_click":
      return `Right click${at}`;
    case "move":
      return element !== null ? `Move the pointer to element ${element}` : `Move the pointer to ${String(step.x)}, ${String(step.y)}`;
    case "drag":
      return `Drag from ${String(step.x)}, ${String(step.y)} to ${String(step.to_x)}, ${String(step.to_y)}`;
    case "scroll":
      return "Scroll";
    case "type":
      return `Type ${String(step.text ?? "").length} characters${element !== null ? ` into element ${element}` : ""}`;
    case "key":
      return `Press ${String(step.keys ?? "")}`;
    case "wait":
      return "Wait";
    case "focus_window":
      return "Bring a window to the front";
    case "move_window":
      return step.dx !== undefined || step.dy !== undefined
        ? `Move a window by ${String(step.dx ?? 0)}, ${String(step.dy ?? 0)} pixels`
        : `Move a window to ${String(step.x)}, ${String(step.y)}`;
    default:
      return "Look at the screen";
  }
}
