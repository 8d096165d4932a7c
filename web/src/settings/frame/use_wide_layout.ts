// Whether the page has room for the navigation column beside its content.
import { useLayoutEffect, useState, type RefObject } from "react";

export const WIDE_LAYOUT_MIN_PX = 760;

export function useWideLayout(root: RefObject<HTMLElement | null>): boolean {
  const [wide, setWide] = useState(true);
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return;
    const measure = () => {
      const width = element.getBoundingClientRect().width;
      // Before the first layout (or without one, as in tests) the wide form stays.
      if (width > 0) setWide(width >= WIDE_LAYOUT_MIN_PX);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [root]);
  return wide;
}
