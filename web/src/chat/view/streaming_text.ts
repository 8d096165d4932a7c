// The text a streaming answer shows. Rendering markdown costs time in
// proportion to the answer's length (parsing, and the browser laying the
// whole message out again), so while an answer streams, a long one is shown
// again at most every renderIntervalMs of its length instead of every frame;
// the newest text always follows at the end of the interval, and once the
// answer is no longer streaming it is shown at once.
import { useEffect, useReducer, useRef } from "react";

// One millisecond of interval per this many characters; an interval shorter
// than a frame means none (answers up to about 2,500 characters).
const CHARS_PER_MS = 160;
const FRAME_MS = 16;
const MAX_INTERVAL_MS = 250;

export function renderIntervalMs(length: number): number {
  const interval = Math.min(MAX_INTERVAL_MS, Math.floor(length / CHARS_PER_MS));
  return interval < FRAME_MS ? 0 : interval;
}

export function useStreamingText(text: string, streaming: boolean): string {
  const throttled = streaming && renderIntervalMs(text.length) > 0;
  const shown = useRef(text);
  // The text passed at mount is shown at mount.
  const shownAt = useRef(Date.now());
  const [, rerender] = useReducer((count: number) => count + 1, 0);

  useEffect(() => {
    const show = () => {
      shown.current = text;
      shownAt.current = Date.now();
    };
    if (!throttled) {
      // Shown as it is; remembered so a later throttled stretch starts from it.
      show();
      return;
    }
    if (shown.current === text) return;
    const wait = shownAt.current + renderIntervalMs(text.length) - Date.now();
    const timer = setTimeout(() => {
      show();
      rerender();
    }, Math.max(0, wait));
    return () => clearTimeout(timer);
  }, [text, throttled]);

  return throttled ? shown.current : text;
}
