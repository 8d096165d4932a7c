// The mask editor's working state that is not drawing: brush sizes, the
// view's scale, the keys, and the undo history. Snapshots keep only the
// mask's alpha channel, run-length coded, so twenty of them on a large
// source hold a small fraction of what whole RGBA copies would.

export const UNDO_LIMIT = 20;
export const MIN_SCALE = 0.05;
export const MAX_SCALE = 8;
export const WHEEL_FACTOR = 1.12;
export const BUTTON_ZOOM = 1.2;
export const BRUSH_KEY_STEP = 8;
export const MIN_BRUSH = 4;
export const VIEW_MARGIN = 48;
export const MASK_HINT_KEY = "kh-mask-editor-hint-dismissed";

/** The canvases' pixel size: the source's, rounded, at least 1. */
export function canvasSize(width: number, height: number): { width: number; height: number } {
  const side = (v: number) => Math.max(1, Math.round(Number.isFinite(v) ? v : 1));
  return { width: side(width), height: side(height) };
}

export function defaultBrush(width: number, height: number): number {
  return Math.round(Math.max(width, height) * 0.06);
}

export function largestBrush(width: number, height: number): number {
  return Math.round(Math.max(width, height) * 0.4);
}

export function clampBrush(size: number, width: number, height: number): number {
  return Math.min(largestBrush(width, height), Math.max(MIN_BRUSH, Math.round(size)));
}

export function clampScale(scale: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

/** The scale that fits the image in the view with a 48-unit margin, at least 0.05. */
export function fitScale(viewWidth: number, viewHeight: number, width: number, height: number): number {
  const s = Math.min((viewWidth - VIEW_MARGIN) / width, (viewHeight - VIEW_MARGIN) / height);
  return Math.max(MIN_SCALE, Number.isFinite(s) ? s : MIN_SCALE);
}

/** The wheel zooms in by 1.12 when scrolled up (negative delta), out otherwise. */
export function wheelScale(scale: number, deltaY: number): number {
  return clampScale(deltaY < 0 ? scale * WHEEL_FACTOR : scale / WHEEL_FACTOR);
}

export type MaskKeyAction = "undo" | "redo" | "brush" | "eraser" | "invert" | "cancel" | "smaller" | "larger" | null;

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

export function maskKeyAction(event: KeyLike): MaskKeyAction {
  const key = event.key.toLowerCase();
  if ((event.ctrlKey || event.metaKey) && key === "z") return event.shiftKey ? "redo" : "undo";
  if (event.key === "Escape") return "cancel";
  if (event.ctrlKey || event.metaKey) return key === "y" ? "redo" : null;
  switch (key) {
    case "y":
      return "redo";
    case "b":
      return "brush";
    case "e":
      return "eraser";
    case "i":
      return "invert";
    case "[":
      return "smaller";
    case "]":
      return "larger";
    default:
      return null;
  }
}

export function undoTitles(mac: boolean): { undo: string; redo: string } {
  return mac ? { undo: "Undo (⌘Z)", redo: "Redo (⇧⌘Z)" } : { undo: "Undo (Ctrl+Z)", redo: "Redo (Ctrl+Y)" };
}

// ---- alpha snapshots ----

/** Run-length code of one channel: pairs of (value, run length ≤ 255). */
export interface AlphaSnapshot {
  length: number;
  runs: Uint8Array;
}

export function encodeAlpha(alpha: ArrayLike<number>, stride = 1, offset = 0): AlphaSnapshot {
  const count = Math.floor((alpha.length - offset + stride - 1) / stride);
  let out = new Uint8Array(1024);
  let used = 0;
  let i = 0;
  while (i < count) {
    const value = alpha[offset + i * stride]!;
    let run = 1;
    while (run < 255 && i + run < count && alpha[offset + (i + run) * stride] === value) run++;
    if (used + 2 > out.length) {
      const grown = new Uint8Array(out.length * 2);
      grown.set(out);
      out = grown;
    }
    out[used++] = value;
    out[used++] = run;
    i += run;
  }
  return { length: count, runs: out.slice(0, used) };
}

/** Writes a snapshot back into every `stride`-th byte of `target` from `offset`. */
export function decodeAlpha(snapshot: AlphaSnapshot, target: { [index: number]: number; length: number }, stride = 1, offset = 0): void {
  let i = 0;
  const { runs } = snapshot;
  for (let r = 0; r < runs.length; r += 2) {
    const value = runs[r]!;
    const end = i + runs[r + 1]!;
    for (; i < end; i++) target[offset + i * stride] = value;
  }
}

export function anyPainted(alpha: ArrayLike<number>, stride = 1, offset = 0): boolean {
  for (let i = offset; i < alpha.length; i += stride) if (alpha[i] !== 0) return true;
  return false;
}

/** Invert: every unpainted pixel becomes painted and every painted one empty. */
export function invertAlpha(alpha: { [index: number]: number; length: number }, stride = 1, offset = 0): void {
  for (let i = offset; i < alpha.length; i += stride) alpha[i] = 255 - alpha[i]!;
}

/** The undo and redo stacks: a change pushes the state before it (at most 20 kept) and empties redo. */
export class MaskHistory<T> {
  private undoStack: T[] = [];
  private redoStack: T[] = [];
  constructor(private readonly limit = UNDO_LIMIT) {}

  record(before: T): void {
    this.undoStack.push(before);
    if (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
  }

  /** The state to show after an undo; `current` goes on the redo stack. */
  undo(current: T): T | null {
    const previous = this.undoStack.pop();
    if (previous === undefined) return null;
    this.redoStack.push(current);
    return previous;
  }

  redo(current: T): T | null {
    const next = this.redoStack.pop();
    if (next === undefined) return null;
    this.undoStack.push(current);
    return next;
  }

  get undoCount(): number {
    return this.undoStack.length;
  }

  get redoCount(): number {
    return this.redoStack.length;
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }
}

/** A hint flag that is not "1" (or cannot be read) counts as not set. */
export function hintDismissed(storage: Pick<Storage, "getItem"> | null = globalThis.localStorage ?? null): boolean {
  try {
    return storage?.getItem(MASK_HINT_KEY) === "1";
  } catch {
    return false;
  }
}

export function dismissHint(storage: Pick<Storage, "setItem"> | null = globalThis.localStorage ?? null): void {
  try {
    storage?.setItem(MASK_HINT_KEY, "1");
  } catch {
    // storage full or refused: the hint comes back next time
  }
}

export function maskHint(intent: string): string {
  return intent === "eraser"
    ? "Apply mask when you are done, then hit Create."
    : "Apply mask when you are done, then describe the edit below the image.";
}
