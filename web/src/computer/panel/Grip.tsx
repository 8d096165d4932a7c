// The panel's grip: a press sends the panel to the next corner clockwise, a
// drag of at least 24 pixels toward a corner sends it there.
import { useRef, type PointerEvent } from "react";
import { moveByGrip } from "./actions";

export const GRIP_TITLE = "Move the panel: press for the next corner, or drag toward a corner";

export function Grip() {
  const start = useRef<{ x: number; y: number } | null>(null);
  const onDown = (event: PointerEvent<HTMLButtonElement>) => {
    start.current = { x: event.clientX, y: event.clientY };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onUp = (event: PointerEvent<HTMLButtonElement>) => {
    const from = start.current;
    start.current = null;
    if (!from) return;
    void moveByGrip(event.clientX - from.x, event.clientY - from.y);
  };
  return (
    <button
      type="button"
      title={GRIP_TITLE}
      aria-label="Move the panel to another corner"
      data-testid="computer-grip"
      className="h-6 w-6 cursor-grab rounded text-xs opacity-70 hover:bg-white/10"
      onPointerDown={onDown}
      onPointerUp={onUp}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          void moveByGrip(0, 0);
        }
      }}
    >
      ⠿
    </button>
  );
}
