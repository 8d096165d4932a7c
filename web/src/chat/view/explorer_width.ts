// The coding surface's panel width and the file explorer's collapsed state,
// kept for the page's life so a switch between conversations keeps them.
import { useCallback, useState, type KeyboardEvent, type PointerEvent } from "react";
import { pageScale } from "../../ui/page_zoom";

export const EXPLORER_DEFAULT_WIDTH = 320;
export const EXPLORER_MIN_WIDTH = 224;
export const EXPLORER_MAX_WIDTH = 720;
export const EXPLORER_KEY_STEP = 16;

export function clampExplorerWidth(width: number): number {
  if (!Number.isFinite(width)) return EXPLORER_DEFAULT_WIDTH;
  return Math.round(Math.min(EXPLORER_MAX_WIDTH, Math.max(EXPLORER_MIN_WIDTH, width)));
}

const layout = { width: EXPLORER_DEFAULT_WIDTH, collapsed: false };

export function useExplorerLayout() {
  const [width, setWidthState] = useState(layout.width);
  const [collapsed, setCollapsedState] = useState(layout.collapsed);

  const setWidth = useCallback((next: number) => {
    layout.width = clampExplorerWidth(next);
    setWidthState(layout.width);
  }, []);

  const toggleCollapsed = useCallback(() => {
    layout.collapsed = !layout.collapsed;
    setCollapsedState(layout.collapsed);
  }, []);

  // Dragging the handle: the edge follows the pointer from where it started
  // (pointer moves are screen pixels, the width is in the zoomed page's).
  const onHandlePointerDown = useCallback(
    (event: PointerEvent<HTMLElement>) => {
      event.preventDefault();
      const startX = event.clientX;
      const startWidth = layout.width;
      const scale = pageScale(event.currentTarget);
      const move = (moved: globalThis.PointerEvent) => setWidth(startWidth + (moved.clientX - startX) / scale);
      const up = () => {
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
        window.removeEventListener("pointercancel", up);
      };
      window.addEventListener("pointermove", move);
      window.addEventListener("pointerup", up);
      window.addEventListener("pointercancel", up);
    },
    [setWidth],
  );

  const onHandleKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      const step = event.key === "ArrowLeft" ? -EXPLORER_KEY_STEP : event.key === "ArrowRight" ? EXPLORER_KEY_STEP : 0;
      if (event.key === "Home") setWidth(EXPLORER_MIN_WIDTH);
      else if (event.key === "End") setWidth(EXPLORER_MAX_WIDTH);
      else if (step) setWidth(layout.width + step);
      else return;
      event.preventDefault();
    },
    [setWidth],
  );

  return { width, collapsed, toggleCollapsed, onHandlePointerDown, onHandleKeyDown };
}
