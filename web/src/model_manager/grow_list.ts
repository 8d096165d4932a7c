// A long list drawn a page at a time: the first page at once, the next each
// time the end of what is drawn comes within reach of the scroll area, so
// opening a folder of hundreds of models stays quick.
import { useEffect, useRef, useState, type RefObject } from "react";

export const LIST_PAGE = 60;

// How many rows to draw, and the element to put after them; `resetKey`
// starts over at one page, `atLeast` draws far enough to include a row.
export function useGrowingList(total: number, resetKey: string, atLeast = 0): { shown: number; endRef: RefObject<HTMLLIElement | null> } {
  const [pages, setPages] = useState(1);
  const endRef = useRef<HTMLLIElement>(null);
  useEffect(() => setPages(1), [resetKey]);
  const shown = Math.min(total, Math.max(pages * LIST_PAGE, atLeast));
  useEffect(() => {
    const end = endRef.current;
    if (!end || shown >= total || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((seen) => {
      if (seen.some((entry) => entry.isIntersecting)) setPages((n) => n + 1);
    }, { rootMargin: "600px" });
    observer.observe(end);
    return () => observer.disconnect();
  }, [shown, total]);
  return { shown, endRef };
}
