// Where a context menu opens: at the pointer when it fits with an 8 px
// margin, else toward the other side, else clamped. All in page units.
export const MENU_MARGIN = 8;
export const ASSUMED_MENU_WIDTH = 176;
export const MENU_ITEM_HEIGHT = 28;

export function assumedMenuSize(itemCount: number): { width: number; height: number } {
  return { width: ASSUMED_MENU_WIDTH, height: MENU_ITEM_HEIGHT * itemCount + 8 };
}

function axis(at: number, size: number, room: number, margin: number): number {
  if (at + size + margin <= room) return at;
  if (at - size >= margin) return at - size;
  return Math.max(margin, Math.min(at, room - size - margin));
}

export function placeMenu(
  pointer: { x: number; y: number },
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  zoom = 1,
  margin = MENU_MARGIN,
): { left: number; top: number } {
  return {
    left: axis(pointer.x / zoom, size.width, viewport.width / zoom, margin),
    top: axis(pointer.y / zoom, size.height, viewport.height / zoom, margin),
  };
}
