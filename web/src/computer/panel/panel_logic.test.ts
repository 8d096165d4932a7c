import { describe, expect, it } from "vitest";
import type { TaskProgress } from "../computer_store";
import { controlLine, gripMove, headStatus, isBusy, nextCorner, pauseReason, shortcutLine, taskLines, wantedSurface } from "./panel_logic";

const task = (extra: Partial<TaskProgress> = {}): TaskProgress => ({ goal: "Turn on dark mode.", maxSteps: 25, steps: [], phase: "looking", modelLabel: "qwen-vl", blind: false, ...extra });
const stop = { reason: "user" as const, message: "The user stopped computer control.", runToken: "r", time: 1, dismissed: false };

describe("grip", () => {
  it.each([
    ["top_left", 0, 0, { kind: "next" }],
    ["top_right", 10, 10, { kind: "next" }],
    ["top_right", 0, 30, { kind: "corner", corner: "bottom_right" }],
    ["top_right", -30, 0, { kind: "corner", corner: "top_left" }],
    ["bottom_left", 40, -40, { kind: "corner", corner: "top_right" }],
    ["top_right", 30, -5, { kind: "none" }],
  ] as const)("from %s by %i, %i", (corner, dx, dy, move) => {
    expect(gripMove(corner, dx, dy)).toEqual(move);
  });

  it("goes clockwise", () => {
    expect(["top_left", "top_right", "bottom_right", "bottom_left"].map((corner) => nextCorner(corner as never))).toEqual(["top_right", "bottom_right", "bottom_left", "top_left"]);
  });
});

describe("surface and busy", () => {
  const none = { working: false, task: null, prompt: null, paused: false, modelRunning: false, session: false };
  it("counts a call, a task, a prompt, a pause or a model run during a computer session as busy", () => {
    expect(isBusy(none)).toBe(false);
    expect(isBusy({ ...none, working: true })).toBe(true);
    expect(isBusy({ ...none, task: task() })).toBe(true);
    expect(isBusy({ ...none, modelRunning: true, session: true })).toBe(true);
    // An ordinary chat reply while no computer session runs.
    expect(isBusy({ ...none, modelRunning: true })).toBe(false);
    expect(isBusy({ ...none, session: true })).toBe(false);
  });

  it("wants the panel while busy and not stopped, with focus only when paused", () => {
    expect(wantedSurface({ stopped: null, busy: true, paused: false, prompt: null })).toEqual({ mode: "panel", active: true, focus: false });
    expect(wantedSurface({ stopped: null, busy: true, paused: true, prompt: null })).toEqual({ mode: "panel", active: true, focus: true });
    expect(wantedSurface({ stopped: stop, busy: true, paused: true, prompt: null })).toEqual({ mode: "window", active: false, focus: false });
    expect(wantedSurface({ stopped: null, busy: false, paused: false, prompt: null })).toEqual({ mode: "window", active: false, focus: false });
  });
});

describe("texts", () => {
  it.each([
    [false, "Ctrl+Alt+Esc", "Ctrl+Alt+Space", "Supervised: you confirm every action. Press Ctrl+Alt+Esc anywhere to stop, Ctrl+Alt+Space to pause."],
    [true, "Ctrl+Alt+Esc", null, "Autonomous for this session: Velto AI asks only before sending, buying, deleting or changing permissions. Press Ctrl+Alt+Esc anywhere to stop."],
    [false, null, null, "Supervised: you confirm every action. Use Stop to end it."],
  ])("control line, autonomous %s", (autonomous, stopKey, pauseKey, line) => {
    expect(controlLine(autonomous, stopKey, pauseKey)).toBe(line);
  });

  it("shows the task's progress", () => {
    expect(taskLines(task())).toEqual(["Task: Turn on dark mode.", "At most 25 steps · Looking at the screen with qwen-vl"]);
    expect(taskLines(task({ blind: true }))[1]).toBe("At most 25 steps · Reading the window with qwen-vl");
    expect(taskLines(task({ phase: "acting", steps: [{ n: 3, label: "Click at 1, 2", ok: false }] }))[1]).toBe("Step 3 of at most 25: Click at 1, 2 (did not work) · Acting with qwen-vl");
  });

  it("names the head status", () => {
    const prompt = { id: 1, kind: "confirm" as const, app: null, description: "Click at 1, 2", reason: null, sensitive: false };
    expect(headStatus({ paused: true, prompt, task: null, activity: null })).toBe("Paused");
    expect(headStatus({ paused: false, prompt, task: null, activity: null })).toBe("Waiting for your answer");
    expect(headStatus({ paused: false, prompt: null, task: task({ phase: "deciding" }), activity: null })).toBe("Choosing the next step");
    expect(headStatus({ paused: false, prompt: null, task: null, activity: "Running: computer_use" })).toBe("Running: computer_use");
  });

  it("gives the shortcut line and the pause reason", () => {
    expect(shortcutLine("Ctrl+Alt+Space", "Ctrl+Alt+Esc")).toBe("Pause Ctrl+Alt+Space · Stop Ctrl+Alt+Esc");
    expect(shortcutLine(null, "Ctrl+Alt+Esc")).toBe("Stop Ctrl+Alt+Esc");
    expect(pauseReason({ pauseWhy: null, pauseAsked: true })).toBe("You asked Velto AI to wait. Velto AI does nothing until you choose.");
    expect(pauseReason({ pauseWhy: null, pauseAsked: false })).toBe("You moved the mouse or pressed a key. Velto AI does nothing until you choose.");
  });
});
