// Keeps a scrolling list at its end while the reader is there. Whatever
// makes the content taller (a new message, a streaming reply, the final
// render of a finished one and its action row) scrolls it along; scrolling
// up stops that until the reader comes back to the end, and a message the
// user sends or another conversation brings it back.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

// Closer to the end than this counts as at the end.
export const END_SLACK_PX = 24;

export function useFollowEnd(
  scroller: RefObject<HTMLElement | null>,
  content: RefObject<HTMLElement | null>,
  resetKey: unknown,
): { onScroll: () => void; onWheel: (event: { deltaY: number }) => void } {
  const state = useRef({ following: true, top: 0 });

  const toEnd = () => {
    const element = scroller.current;
    if (!element) return;
    element.scrollTop = element.scrollHeight;
    state.current.top = element.scrollTop;
  };

  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    const below = element.scrollHeight - element.scrollTop - element.clientHeight;
    // Right at the end, where a list that got shorter is left as well.
    if (below <= 1) state.current.following = true;
    // Content growing never moves the top back: only the reader does.
    else if (element.scrollTop < state.current.top - 1) state.current.following = false;
    else if (below <= END_SLACK_PX) state.current.following = true;
    state.current.top = element.scrollTop;
  };

  // A wheel turned up says so before the scroll it starts: content arriving
  // in between must not pull the list back down.
  const onWheel = (event: { deltaY: number }) => {
    const element = scroller.current;
    if (element && event.deltaY < 0 && element.scrollTop > 0) state.current.following = false;
  };

  useLayoutEffect(() => {
    state.current.following = true;
    toEnd();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [resetKey]);

  useEffect(() => {
    const inner = content.current;
    const outer = scroller.current;
    if (!inner || !outer || typeof ResizeObserver === "undefined") return;
    // The content growing, or the list shrinking under a taller composer.
    const observer = new ResizeObserver(() => {
      if (state.current.following) toEnd();
    });
    observer.observe(inner);
    observer.observe(outer);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { onScroll, onWheel };
}
