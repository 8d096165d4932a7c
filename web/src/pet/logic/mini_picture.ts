// Keeping the roaming copy cheap: it lives over the App for minutes, redrawn
// every frame while it moves. A frame whose picture would come out the same
// as the last one is not painted again.
export interface MiniPicture {
  // Canvas pixels of the pet's centre and radius.
  cx: number;
  cy: number;
  radius: number;
  // Trail points in canvas pixels.
  trail: readonly { x: number; y: number }[];
  width: number;
  height: number;
  // Anything that moves with the clock (spinning eyes, a wobbling body, an
  // orbiting companion): every frame differs.
  moving: boolean;
  // The rest of what the picture shows.
  looks: string;
}

// A trail point is seen unless it is off the canvas or under the emblem's
// opaque disc (the pixels `emblem` fills, placed as the pet is drawn).
function trailSeen(picture: MiniPicture): boolean {
  const size = Math.max(4, Math.round(picture.radius));
  const cx = Math.round(picture.cx), cy = Math.round(picture.cy);
  return picture.trail.some(({ x, y }) => {
    const px = Math.round(x), py = Math.round(y);
    if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) return false;
    return Math.hypot(px + 0.5 - cx, py + 0.5 - cy) > size;
  });
}

// What the frame would paint, as a key: equal keys mean equal pictures; null
// means the picture changes on its own (a fading trail point in view, the clock).
export function miniPictureKey(picture: MiniPicture): string | null {
  if (picture.moving || trailSeen(picture)) return null;
  return `${picture.cx.toFixed(2)},${picture.cy.toFixed(2)},${picture.radius.toFixed(3)}|${picture.looks}`;
}
