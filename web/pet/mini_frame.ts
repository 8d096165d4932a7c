// The roaming copy's glow with the emblem on it, as one cached picture instead
// of a gradient and a picture painted every frame.
import { emblem, rgbText } from "./draw";

interface Composite {
  canvas: HTMLCanvasElement;
  x: number;
  y: number;
}

const composites = new Map<string, Composite>();
const KEEP = 16;

// The glow (a radial gradient from half the radius to 1.6 radii) with the
// emblem over it, placed at whole canvas pixels as the two are drawn apart.
export function glowAndEmblem(cx: number, cy: number, radius: number, colour: readonly number[], alpha: number): Composite {
  const alphaText = alpha.toFixed(3);
  const key = `${cx.toFixed(3)},${cy.toFixed(3)},${radius.toFixed(3)},${colour.map(Math.round).join(",")},${alphaText}`;
  const cached = composites.get(key);
  if (cached) return cached;
  const sprite = emblem(radius);
  const reach = radius * 1.6;
  const x = Math.floor(Math.min(cx - reach, Math.round(cx) - sprite.width / 2));
  const y = Math.floor(Math.min(cy - reach, Math.round(cy) - sprite.height / 2));
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(Math.max(cx + reach, Math.round(cx) + sprite.width / 2) - x) + 1;
  canvas.height = Math.ceil(Math.max(cy + reach, Math.round(cy) + sprite.height / 2) - y) + 1;
  const ctx = canvas.getContext("2d")!;
  ctx.imageSmoothingEnabled = false;
  const gx = cx - x, gy = cy - y;
  const glow = ctx.createRadialGradient(gx, gy, radius * 0.5, gx, gy, reach);
  glow.addColorStop(0, rgbText(colour as number[], Number(alphaText)));
  glow.addColorStop(1, rgbText(colour as number[], 0));
  ctx.fillStyle = glow;
  ctx.fillRect(gx - reach, gy - reach, reach * 2, reach * 2);
  ctx.drawImage(sprite, Math.round(cx) - x - sprite.width / 2, Math.round(cy) - y - sprite.height / 2);
  const made = { canvas, x, y };
  composites.set(key, made);
  if (composites.size > KEEP) composites.delete(composites.keys().next().value!);
  return made;
}
