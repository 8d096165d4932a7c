// The zoom the page is drawn at (the UI scale on the top-level container),
// measured so that placements work whether the engine reports zoomed or
// unzoomed rectangles.
export function topLevelContainer(el: Element | null): HTMLElement | null {
  let node = el as HTMLElement | null;
  while (node && node.parentElement && node.parentElement !== document.body) node = node.parentElement;
  return node && node.parentElement === document.body ? node : null;
}

export function pageScale(el: Element | null): number {
  const top = topLevelContainer(el);
  if (!top) return 1;
  const zoom = Number.parseFloat(getComputedStyle(top).getPropertyValue("zoom")) || 1;
  if (zoom === 1) return 1;
  const rendered = top.getBoundingClientRect().width;
  const layout = top.offsetWidth;
  if (!layout || !rendered) return zoom;
  const ratio = rendered / layout;
  return Math.abs(ratio - zoom) < Math.abs(ratio - 1) ? zoom : 1;
}
