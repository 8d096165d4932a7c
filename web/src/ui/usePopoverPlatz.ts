// Keeps a popover inside the window and its clipping containers: measures the
// anchor, the popover and the page zoom, and recomputes on resize, outside
// scrolling, size changes and anchor movement.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { pageScale } from "./page_zoom";
import { computePlatz, scrolledOut, type Box, type Platz, type PlatzOptions } from "./popover_platz";

export interface PopoverPlatzOptions extends PlatzOptions {
  anker?: HTMLElement | null;
  rolle?: HTMLElement | null;
}

const box = (r: DOMRect): Box => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });

function clippingAncestors(el: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (let node = el.parentElement; node && node !== document.body; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (/(auto|scroll|hidden|clip)/.test(style.overflow + style.overflowX + style.overflowY)) out.push(node);
  }
  return out;
}

function neededHeight(popover: HTMLElement, list: HTMLElement | null | undefined): number {
  const style = getComputedStyle(popover);
  const borders = (parseFloat(style.borderTopWidth) || 0) + (parseFloat(style.borderBottomWidth) || 0);
  const hidden = list ? Math.max(0, list.scrollHeight - list.clientHeight) : 0;
  return popover.scrollHeight + borders + hidden;
}

export function usePopoverPlatz(
  popoverRef: RefObject<HTMLElement | null>,
  open: boolean,
  options: PopoverPlatzOptions = {},
): Platz {
  const initial: Platz = { nachOben: options.bevorzugt === "oben", style: undefined };
  const [platz, setPlatz] = useState<Platz>(initial);
  const optionsRef = useRef(options);
  optionsRef.current = options;

  useLayoutEffect(() => {
    const popover = popoverRef.current;
    if (!open || !popover) {
      setPlatz(initial);
      return;
    }
    let lastKey = "";
    let shift = 0;
    const compute = () => {
      const o = optionsRef.current;
      const anchor = o.anker ?? (popover.offsetParent as HTMLElement | null);
      if (!anchor) return;
      const scale = pageScale(anchor);
      const zoomEl = document.getElementById("root");
      const zoom = zoomEl ? Number.parseFloat(getComputedStyle(zoomEl).getPropertyValue("zoom")) || 1 : 1;
      const measured = box(popover.getBoundingClientRect());
      const unshifted = { ...measured, left: measured.left - shift * scale, right: measured.right - shift * scale };
      const ancestors = clippingAncestors(anchor);
      const anchorBox = box(anchor.getBoundingClientRect());
      const next = computePlatz(
        {
          scale,
          zoom,
          window: { width: window.innerWidth, height: window.innerHeight },
          anchor: anchorBox,
          popover: unshifted,
          neededHeight: neededHeight(popover, o.rolle),
          clips: ancestors.map((a) => box(a.getBoundingClientRect())),
        },
        o,
      );
      if (scrolledOut(anchorBox, ancestors.map((a) => box(a.getBoundingClientRect())))) {
        next.style = { ...next.style, visibility: "hidden" };
      }
      shift = typeof next.style?.marginLeft === "number" ? next.style.marginLeft : 0;
      const key = JSON.stringify(next);
      if (key !== lastKey) {
        lastKey = key;
        setPlatz(next);
      }
    };
    compute();
    const onScroll = (event: Event) => {
      if (event.target instanceof Node && popover.contains(event.target)) return;
      compute();
    };
    window.addEventListener("resize", compute);
    window.addEventListener("scroll", onScroll, true);
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => compute()) : null;
    observer?.observe(popover);
    const anchor = optionsRef.current.anker ?? (popover.offsetParent as HTMLElement | null);
    if (anchor) observer?.observe(anchor);
    if (optionsRef.current.rolle) observer?.observe(optionsRef.current.rolle);
    let frame = 0;
    let lastFrameKey = "";
    const watch = () => {
      const a = optionsRef.current.anker ?? (popover.offsetParent as HTMLElement | null);
      const r = a?.getBoundingClientRect();
      const frameKey = r ? `${r.left},${r.top},${r.width},${r.height},${window.innerWidth},${window.innerHeight}` : "";
      if (frameKey !== lastFrameKey) {
        if (lastFrameKey) compute();
        lastFrameKey = frameKey;
      }
      frame = requestAnimationFrame(watch);
    };
    frame = requestAnimationFrame(watch);
    return () => {
      window.removeEventListener("resize", compute);
      window.removeEventListener("scroll", onScroll, true);
      observer?.disconnect();
      cancelAnimationFrame(frame);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, popoverRef]);

  return platz;
}
