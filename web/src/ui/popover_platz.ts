// Placement of popovers that must stay inside the window and their clipping
// containers, for a page drawn at a zoom. Pure computation; the hook in
// usePopoverPlatz.ts measures and feeds it.
import type { CSSProperties } from "react";

export interface PlatzOptions {
  bevorzugt?: "unten" | "oben";
  abstand?: number;
  luft?: number;
  deckel?: number;
  fest?: "links" | "rechts";
  breiteDeckeln?: boolean;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PlatzInput {
  scale: number; // divides measured rectangles
  zoom: number; // divides the window size
  window: { width: number; height: number };
  anchor: Box; // measured
  popover: Box; // measured, without an earlier horizontal shift
  neededHeight: number; // page units
  clips: Box[]; // measured boxes of ancestors that clip overflow
}

export interface Platz {
  nachOben: boolean;
  style: CSSProperties | undefined;
}

const div = (b: Box, s: number): Box => ({ left: b.left / s, top: b.top / s, right: b.right / s, bottom: b.bottom / s });

export function computePlatz(input: PlatzInput, options: PlatzOptions = {}): Platz {
  const gap = options.abstand ?? 4;
  const margin = options.luft ?? 8;
  const windowBox: Box = { left: 0, top: 0, right: input.window.width / input.zoom, bottom: input.window.height / input.zoom };
  const anchor = div(input.anchor, input.scale);
  const popover = div(input.popover, input.scale);
  let limits = windowBox;
  if (!options.fest) {
    for (const clip of input.clips.map((c) => div(c, input.scale))) {
      limits = {
        left: Math.max(limits.left, clip.left),
        top: Math.max(limits.top, clip.top),
        right: Math.min(limits.right, clip.right),
        bottom: Math.min(limits.bottom, clip.bottom),
      };
    }
  }
  const below = limits.bottom - anchor.bottom - gap - margin;
  const above = anchor.top - limits.top - gap - margin;
  const needed = input.neededHeight;
  const nachOben =
    (options.bevorzugt ?? "unten") === "unten" ? needed > below && above > below : !(needed > above && below > above);
  const room = nachOben ? above : below;
  const maxHeight = Math.max(0, Math.floor(Math.min(room, options.deckel ?? Infinity)));
  const style: CSSProperties = { maxHeight };
  const anchorWidth = anchor.right - anchor.left;

  if (options.fest) {
    style.position = "fixed";
    style.width = "max-content";
    if (nachOben) style.bottom = windowBox.bottom - anchor.top + gap;
    else style.top = anchor.bottom + gap;
    if (options.fest === "rechts") {
      const right = Math.max(margin, windowBox.right - anchor.right);
      style.right = right;
      style.minWidth = anchorWidth;
      style.maxWidth = windowBox.right - right - margin;
    } else {
      const width = Math.max(anchorWidth, popover.right - popover.left);
      style.left = Math.max(margin, Math.min(anchor.left, windowBox.right - margin - width));
      style.minWidth = anchorWidth;
      style.maxWidth = windowBox.right - 2 * margin;
    }
    return { nachOben, style };
  }

  let shift = 0;
  if (popover.right > limits.right - margin) shift = limits.right - margin - popover.right;
  if (popover.left + shift < limits.left + margin) shift = limits.left + margin - popover.left;
  if (shift !== 0) {
    style.marginLeft = shift;
    style.marginRight = -shift;
  }
  if (options.breiteDeckeln) style.maxWidth = Math.max(0, limits.right - limits.left - 2 * margin);
  return { nachOben, style };
}

// True when the anchor lies wholly outside one of its scrolling ancestors.
export function scrolledOut(anchor: Box, scrollers: Box[]): boolean {
  return scrollers.some((s) => anchor.bottom <= s.top || anchor.top >= s.bottom || anchor.right <= s.left || anchor.left >= s.right);
}
