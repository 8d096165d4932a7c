// The rules behind what the user sees while an agent works on the screen:
// when the page counts as busy, which surface the backend is asked for, where
// the grip sends the panel, and the texts of the progress and shortcut lines.
import type { ChatAsk, ComputerPrompt, PanelCorner, StopRecord, SurfaceMode, TaskProgress } from "../computer_store";

export interface BusyInput {
  working: boolean;
  task: TaskProgress | null;
  prompt: ComputerPrompt | null;
  paused: boolean;
  /** A run of the model is under way outside voice mode. */
  modelRunning: boolean;
  /** A computer session runs; without one an ordinary chat reply is no computer work. */
  session: boolean;
}

export function isBusy(input: BusyInput): boolean {
  return input.working || input.task !== null || input.prompt !== null || input.paused || (input.session && input.modelRunning);
}

export interface WantedSurface {
  mode: "panel" | "window";
  active: boolean;
  focus: boolean;
}

export function wantedSurface(input: { stopped: StopRecord | null; busy: boolean; paused: boolean; prompt: ComputerPrompt | null }): WantedSurface {
  if (!input.stopped && (input.busy || input.paused || input.prompt !== null)) return { mode: "panel", active: true, focus: input.paused };
  return { mode: "window", active: false, focus: false };
}

const CLOCKWISE: readonly PanelCorner[] = ["top_left", "top_right", "bottom_right", "bottom_left"];

export function nextCorner(corner: PanelCorner): PanelCorner {
  return CLOCKWISE[(CLOCKWISE.indexOf(corner) + 1) % CLOCKWISE.length];
}

export const GRIP_DRAG_PX = 24;

export type GripMove = { kind: "next" } | { kind: "corner"; corner: PanelCorner } | { kind: "none" };

/** A press (or a drag shorter than 24 px) goes to the next corner; a longer drag toward the corner in its direction. */
export function gripMove(corner: PanelCorner, dx: number, dy: number): GripMove {
  const horizontal = Math.abs(dx) >= GRIP_DRAG_PX;
  const vertical = Math.abs(dy) >= GRIP_DRAG_PX;
  if (!horizontal && !vertical) return { kind: "next" };
  const [row, side] = corner.split("_") as ["top" | "bottom", "left" | "right"];
  const nextRow = vertical ? (dy > 0 ? "bottom" : "top") : row;
  const nextSide = horizontal ? (dx > 0 ? "right" : "left") : side;
  const target = `${nextRow}_${nextSide}` as PanelCorner;
  return target === corner ? { kind: "none" } : { kind: "corner", corner: target };
}

export const PHASE_TEXTS = { looking: "Looking at the screen", deciding: "Choosing the next step", acting: "Acting" } as const;
export const BLIND_LOOK_TEXT = "Reading the window";

export function phaseText(task: Pick<TaskProgress, "phase" | "blind">): string {
  return task.phase === "looking" && task.blind ? BLIND_LOOK_TEXT : PHASE_TEXTS[task.phase];
}

const stepText = (step: { label: string; ok: boolean }) => `${step.label}${step.ok ? "" : " (did not work)"}`;

/** "Task: GOAL" and the step line of the progress. */
export function taskLines(task: TaskProgress): [string, string] {
  const last = task.steps[task.steps.length - 1];
  const where = last ? `Step ${last.n} of at most ${task.maxSteps}: ${stepText(last)}` : `At most ${task.maxSteps} steps`;
  return [`Task: ${task.goal}`, `${where} · ${phaseText(task)} with ${task.modelLabel}`];
}

/** The status word in the panel's head. */
export function headStatus(input: { paused: boolean; prompt: ComputerPrompt | ChatAsk | null; task: TaskProgress | null; activity: string | null }): string {
  if (input.paused) return "Paused";
  if (input.prompt) return "Waiting for your answer";
  const task = input.task;
  if (task) {
    const last = task.steps[task.steps.length - 1];
    if (last && task.phase === "acting") return `Step ${last.n}: ${stepText(last)}`;
    return phaseText(task);
  }
  return input.activity ?? "Working";
}

export const AUTONOMOUS_LINE = "Autonomous for this session: Velto AI asks only before sending, buying, deleting or changing permissions.";
export const SUPERVISED_LINE = "Supervised: you confirm every action.";

/** The control bar's second line: the autonomy, then how to stop and pause. */
export function controlLine(autonomous: boolean, stopShortcut: string | null, pauseShortcut: string | null): string {
  const stop = stopShortcut ? ` Press ${stopShortcut} anywhere to stop` : " Use Stop to end it";
  const pause = pauseShortcut ? `, ${pauseShortcut} to pause.` : ".";
  return `${autonomous ? AUTONOMOUS_LINE : SUPERVISED_LINE}${stop}${pause}`;
}

/** The panel's bottom line when no prompt is open. */
export function shortcutLine(pauseShortcut: string | null, stopShortcut: string | null): string {
  const parts: string[] = [];
  if (pauseShortcut) parts.push(`Pause ${pauseShortcut}`);
  if (stopShortcut) parts.push(`Stop ${stopShortcut}`);
  return parts.join(" · ");
}

export const PANEL_WIDTH = 380;
export const PANEL_HEIGHT = 480;
export const PANEL_FILLS_AT = PANEL_WIDTH + 24;
export const BUSY_LINGER_MS = 4000;

export function pauseReason(input: { pauseWhy: string | null; pauseAsked: boolean }): string {
  const why = input.pauseWhy ?? (input.pauseAsked ? "You asked Velto AI to wait." : "You moved the mouse or pressed a key.");
  return `${why} Velto AI does nothing until you choose.`;
}

export type ChatAskPlace = "call" | "panel" | "slot" | "bottom";

/**
 * Where the open chat question shows: in the panel while the window is the
 * panel; under the tool call that asks when that call is on screen (never in
 * voice mode); else, like a prompt card, in the chat view's first place for
 * questions or centred at the bottom of the window.
 */
export function chatAskPlace(input: { voice: boolean; hosts: number; surface: SurfaceMode; slots: number }): ChatAskPlace | null {
  if (input.surface === "pause") return null;
  if (input.surface === "panel") return "panel";
  if (!input.voice && input.hosts > 0) return "call";
  return input.slots > 0 ? "slot" : "bottom";
}
