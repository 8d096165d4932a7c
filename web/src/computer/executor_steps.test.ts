// Expansion of one call into steps and the checks of each step.
import { describe, expect, it } from "vitest";
import { expandArgs, validateStep, type RawStep } from "./executor_steps";

const elements = new Map([[7, { x: 120, y: 340 }]]);

describe("expandArgs", () => {
  it.each<[string, RawStep, RawStep[] | string]>([
    ["a chord sequence → one key step each", { action: "key", keys: "ctrl+a, delete" }, [{ action: "key", keys: "ctrl+a" }, { action: "key", keys: "delete" }]],
    ["empty parts dropped", { action: "key", keys: "a,,b, " }, [{ action: "key", keys: "a" }, { action: "key", keys: "b" }]],
    ["nine keys refused", { action: "key", keys: "a,b,c,d,e,f,g,h,i" }, "Error: At most 8 keys in a row in one call."],
    [
      "type into an element with Enter → click, type, Enter",
      { action: "type", element: 7, text: "hi", press_enter: true },
      [{ action: "click", x: 120, y: 340 }, { action: "type", text: "hi", press_enter: true }, { action: "key", keys: "enter" }],
    ],
    ["click on an element takes its middle", { action: "click", element: "7" }, [{ action: "click", x: 120, y: 340 }]],
    ["an element not in the list", { action: "click", element: 9 }, "Error: There is no element 9 in the current list. Use read_tree to get the list, then name an element by its number."],
    ["element with drag", { action: "drag", element: 7 }, 'Error: "element" goes with click, double_click, right_click, move, scroll and type, not with "drag".'],
  ])("%s", (_name, args, expected) => {
    const out = expandArgs(args, elements);
    if (typeof expected === "string") expect(out).toEqual({ ok: false, error: expected });
    else expect(out).toEqual({ ok: true, steps: expected });
  });
});

describe("validateStep", () => {
  it.each<[string, RawStep, number | null, Record<string, unknown> | string]>([
    ["1000.4 rounds to 1000", { action: "click", x: 1000.4, y: 3 }, null, { x: 1000, y: 3 }],
    ["1000.6 is out of range", { action: "click", x: 1000.6, y: 3 }, null, 'Error: "x" must be between 0 and 1000, relative to the latest screenshot.'],
    ['"500" as a string', { action: "click", x: "500", y: "20.2" }, null, { x: 500, y: 20 }],
    ["a missing coordinate", { action: "drag", x: 1, y: 2, to_x: 3 }, null, 'Error: "to_y" is missing. Coordinates are numbers from 0 to 1000.'],
    ["action case and spaces", { action: " Click ", x: 1, y: 2 }, null, { x: 1, y: 2 }],
    ["an unknown action", { action: "Jump" }, null, 'Error: Unknown action "jump". Use one of: screenshot, click, double_click, right_click, move, drag, scroll, type, key, wait, focus_window, move_window, read_tree.'],
    ["scroll with x only", { action: "scroll", x: 5, dy: 2 }, null, 'Error: scroll needs both "x" and "y", or neither.'],
    ["scroll without notches", { action: "scroll", dx: 0.2 }, null, 'Error: scroll needs "dy" (down is positive) or "dx".'],
    ["scroll rounded, no position", { action: "scroll", dy: "2.6" }, null, { dx: 0, dy: 3 }],
    ["type without text", { action: "type", text: "" }, null, 'Error: "text" is missing.'],
    ["blank keys", { action: "key", keys: "  " }, null, 'Error: "keys" is missing. Send one key or chord such as "enter" or "ctrl+s".'],
    ["key repeat rounded", { action: "key", keys: "tab", repeat: 2.7 }, null, { keys: "tab", repeat: 3 }],
    ["wait default and floor", { action: "wait", ms: -5 }, null, { ms: 0 }],
    ["wait without ms", { action: "wait" }, null, { ms: 1000 }],
    ["move_window with width only", { action: "move_window", window_id: 4, x: 0, y: 0, width: 300 }, null, 'Error: move_window needs both "width" and "height", or neither.'],
    ["move_window takes the last window in front", { action: "move_window", dx: 10.4 }, 42, { window_id: 42, dx: 10, dy: 0 }],
    ["move_window without any window", { action: "move_window", dx: 10 }, null, 'Error: "window_id" is missing. Take a screenshot to see the open windows and their ids.'],
    ["move_window absolute and sized", { action: "move_window", window_id: "4", x: 10, y: 20, width: 500.2, height: 400 }, null, { window_id: 4, x: 10, y: 20, width: 500, height: 400 }],
    ["focus_window never guesses", { action: "focus_window" }, 42, 'Error: "window_id" is missing. Take a screenshot to see the open windows and their ids.'],
    ["read_tree query trimmed", { action: "read_tree", query: "  Save " }, null, { query: "Save" }],
  ])("%s", (_name, raw, lastForeground, expected) => {
    const out = validateStep(raw, lastForeground);
    if (typeof expected === "string") expect(out).toEqual({ ok: false, error: expected });
    else expect(out.ok && out.step.fields).toEqual(expected);
  });
});
