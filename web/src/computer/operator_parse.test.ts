import { describe, expect, it } from "vitest";
import { COORDINATES_ERROR, firstJsonObject, parseOperatorAnswer, stepLabel, type OperatorFormat } from "./operator_parse";

type Case = [name: string, raw: string, expected: unknown, format?: OperatorFormat];

const steps = (...list: unknown[]) => ({ kind: "steps", steps: list });

describe("parseOperatorAnswer", () => {
  const cases: Case[] = [
    ["plain click", '{"thought":"go","action":"click","x":500,"y":300}', steps({ action: "click", x: 500, y: 300 })],
    ["think block removed", '<think>{"action":"wait"}</think>{"action":"tap","x":1,"y":2}', steps({ action: "click", x: 1, y: 2 })],
    ["text around the object", 'Sure! {"action":"hover","point":[10.4,20.6]} done', steps({ action: "move", x: 10, y: 21 })],
    ["braces inside strings", '{"thought":"a } and {","action":"type","text":"{x}"} {"action":"click"}', steps({ action: "type", text: "{x}" })],
    ["action object", '{"thought":"t","action":{"name":"left_click","coordinate":[5,6]}}', steps({ action: "click", x: 5, y: 6 })],
    ["tool_call with tool_name", '{"tool_call":{"tool_name":"doubleclick","x":3,"y":4}}', steps({ action: "double_click", x: 3, y: 4 })],
    ["element in brackets", '{"action":"rightclick","element":"[7]"}', steps({ action: "right_click", element: 7 })],
    ["element number", '{"action":"click","element":12}', steps({ action: "click", element: 12 })],
    ["holo description is no element", '{"tool_call":{"tool_name":"click","element":"the OK button","x":9,"y":8}}', steps({ action: "click", x: 9, y: 8 }), "holo"],
    ["holo tool", '{"tool":{"tool_name":"press_key","key":"Enter"}}', steps({ action: "key", keys: "Enter" }), "holo"],
    ["drag with end array", '{"action":"drag_and_drop","x":1,"y":2,"to":[3,4]}', steps({ action: "drag", x: 1, y: 2, to_x: 3, to_y: 4 })],
    ["drag with x2/y2", '{"action":"drag","position":[1,2],"x2":30,"y2":40}', steps({ action: "drag", x: 1, y: 2, to_x: 30, to_y: 40 })],
    ["scroll direction default amount", '{"action":"scroll","direction":"down"}', steps({ action: "scroll", dx: 0, dy: 3 })],
    ["scroll left with amount", '{"action":"scroll","direction":"left","amount":5,"x":10,"y":20}', steps({ action: "scroll", x: 10, y: 20, dx: -5, dy: 0 })],
    ["scroll amount at least 1", '{"action":"scroll","direction":"up","amount":0}', steps({ action: "scroll", dx: 0, dy: -1 })],
    ["write with submit", '{"action":"write","content":"hi","submit":true}', steps({ action: "type", text: "hi" }, { action: "key", keys: "enter" })],
    ["type into element with enter", '{"action":"type_text","value":"x","element":3,"press_enter":true}', steps({ action: "type", text: "x", element: 3 }, { action: "key", keys: "enter" })],
    ["key array joined", '{"action":"hotkey","keys":["ctrl","s"]}', steps({ action: "key", keys: "ctrl+s" })],
    ["combo", '{"action":"keypress","combo":"alt+f4"}', steps({ action: "key", keys: "alt+f4" })],
    ["wait seconds", '{"action":"sleep","seconds":2}', steps({ action: "wait", ms: 2000 })],
    ["wait default", '{"action":"wait"}', steps({ action: "wait", ms: 1000 })],
    ["wait limited", '{"action":"wait","ms":99999}', steps({ action: "wait", ms: 10000 })],
    ["switch window by id", '{"action":"switch_window","id":"42"}', steps({ action: "focus_window", window_id: 42 })],
    ["move window relative", '{"action":"resize_window","dx":10,"width":500,"height":400}', steps({ action: "move_window", dx: 10, dy: 0, width: 500, height: 400 })],
    ["move window absolute, width alone dropped", '{"action":"place_window","window_id":3,"x":5,"y":6,"width":500}', steps({ action: "move_window", window_id: 3, x: 5, y: 6 })],
    ["done summary", '{"action":"finish","summary":"All set."}', { kind: "done", summary: "All set." }],
    ["done from thought", '{"thought":"It is on.","action":"complete"}', { kind: "done", summary: "It is on." }],
    ["done default", '{"action":"done"}', { kind: "done", summary: "The task is finished." }],
    ["holo answer", '{"note":null,"thought":"t","tool_call":{"tool_name":"answer","content":"Dark mode is on."}}', { kind: "done", summary: "Dark mode is on." }, "holo"],
    ["ask", '{"action":"ask_user","content":"Which file?"}', { kind: "ask", question: "Which file?" }],
  ];
  it.each(cases)("%s", (_name, raw, expected, format = "generic") => {
    const parsed = parseOperatorAnswer(raw, format);
    expect(parsed.ok).toBe(true);
    if (parsed.ok) expect(parsed.answer).toMatchObject(expected as object);
  });

  const errors: Case[] = [
    ["no object", "I will click the button.", "The answer was not a JSON object."],
    ["holo without tool_call", '{"thought":"x","action":"click","x":1,"y":1}', 'The answer has no "tool_call".', "holo"],
    ["unknown action cut to 40", `{"action":"${"x".repeat(50)}"}`, `Unknown action "${"x".repeat(40)}".`],
    ["out of range", '{"action":"click","x":1000.6,"y":3}', COORDINATES_ERROR],
    ["missing position", '{"action":"click"}', COORDINATES_ERROR],
    ["bad point array", '{"action":"click","point":[1]}', COORDINATES_ERROR],
    ["drag without end", '{"action":"drag","x":1,"y":2}', COORDINATES_ERROR],
    ["scroll without amount", '{"action":"scroll","x":1,"y":2}', 'Scroll needs "dy" (down is positive) or a direction.'],
    ["empty text", '{"action":"type","text":""}', "The text to type is missing."],
    ["no key", '{"action":"key"}', "The key to press is missing."],
    ["no window", '{"action":"focus_window"}', "The window id is missing."],
    ["no question", '{"action":"ask"}', "The question is missing."],
  ];
  it.each(errors)("refuses: %s", (_name, raw, error, format = "generic") => {
    expect(parseOperatorAnswer(raw, format)).toEqual({ ok: false, error });
  });

  it("keeps the thought collapsed and cut to 300 characters", () => {
    const parsed = parseOperatorAnswer(JSON.stringify({ reasoning: `a\n\n b ${"c".repeat(400)}`, action: "wait" }), "generic");
    expect(parsed.ok && parsed.answer.thought.startsWith("a b c")).toBe(true);
    expect(parsed.ok && parsed.answer.thought.length).toBe(300);
    expect(parsed.ok && parsed.answer.thought.endsWith("...")).toBe(true);
  });

  it("rounds 1000.4 to 1000", () => {
    expect(parseOperatorAnswer('{"action":"click","x":1000.4,"y":"500"}', "generic")).toMatchObject({ ok: true, answer: steps({ action: "click", x: 1000, y: 500 }) });
  });
});

describe("firstJsonObject", () => {
  it("skips a broken object and takes the next complete one", () => {
    expect(firstJsonObject('{bad} then {"a":1}')).toEqual({ a: 1 });
  });
});

describe("stepLabel", () => {
  it.each([
    [{ action: "click", x: 1, y: 2 }, "Click at 1, 2"],
    [{ action: "click", element: 4 }, "Click element 4"],
    [{ action: "double_click", x: 1, y: 2 }, "Double click at 1, 2"],
    [{ action: "right_click", x: 1, y: 2 }, "Right click at 1, 2"],
    [{ action: "move", x: 1, y: 2 }, "Move the pointer to 1, 2"],
    [{ action: "drag", x: 1, y: 2, to_x: 3, to_y: 4 }, "Drag from 1, 2 to 3, 4"],
    [{ action: "scroll", dy: 3 }, "Scroll"],
    [{ action: "type", text: "hello" }, "Type 5 characters"],
    [{ action: "type", text: "hi", element: 2 }, "Type 2 characters into element 2"],
    [{ action: "key", keys: "ctrl+s" }, "Press ctrl+s"],
    [{ action: "wait", ms: 5 }, "Wait"],
    [{ action: "focus_window", window_id: 1 }, "Bring a window to the front"],
    [{ action: "move_window", dx: 5, dy: 0 }, "Move a window by 5, 0 pixels"],
    [{ action: "move_window", x: 5, y: 6 }, "Move a window to 5, 6"],
    [{ action: "screenshot" }, "Look at the screen"],
  ])("%j → %s", (step, label) => {
    expect(stepLabel(step)).toBe(label);
  });
});
