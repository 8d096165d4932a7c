// Drawing on the mask canvas. The canvas keeps the mask in its alpha
// channel, painted in the overlay's red so it can be shown as it is (at
// 50 % opacity); the mask image (black, white where painted) is made from
// the alpha only when the mask is applied.
import { anyPainted, decodeAlpha, encodeAlpha, invertAlpha, type AlphaSnapshot } from "./mask_model";

export const OVERLAY_RGB = [239, 68, 68] as const;
const OVERLAY = `rgb(${OVERLAY_RGB.join(",")})`;

export type MaskTool = "brush" | "eraser";

export function maskContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  if (!ctx) throw new Error("This browser could not open a drawing surface for the mask.");
  return ctx;
}

function pen(ctx: CanvasRenderingContext2D, tool: MaskTool, size: number): void {
  ctx.globalCompositeOperation = tool === "eraser" ? "destination-out" : "source-over";
  ctx.fillStyle = OVERLAY;
  ctx.strokeStyle = OVERLAY;
  ctx.lineWidth = size;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
}

/** The round dab a stroke begins with. */
export function dab(ctx: CanvasRenderingContext2D, tool: MaskTool, size: number, x: number, y: number): void {
  pen(ctx, tool, size);
  ctx.beginPath();
  ctx.arc(x, y, size / 2, 0, Math.PI * 2);
  ctx.fill();
}

export function line(ctx: CanvasRenderingContext2D, tool: MaskTool, size: number, from: { x: number; y: number }, to: { x: number; y: number }): void {
  pen(ctx, tool, size);
  ctx.beginPath();
  ctx.moveTo(from.x, from.y);
  ctx.lineTo(to.x, to.y);
  ctx.stroke();
}

// Whole-canvas reads go in bands of rows, so a large mask never needs a
// second full-size copy in memory at once.
const BAND_ROWS = 256;

function forEachBand(ctx: CanvasRenderingContext2D, visit: (image: ImageData, top: number) => void | "stop"): void {
  const { width, height } = ctx.canvas;
  for (let top = 0; top < height; top += BAND_ROWS) {
    const image = ctx.getImageData(0, top, width, Math.min(BAND_ROWS, height - top));
    if (visit(image, top) === "stop") return;
  }
}

function joinRuns(parts: AlphaSnapshot[]): AlphaSnapshot {
  const runs = new Uint8Array(parts.reduce((sum, part) => sum + part.runs.length, 0));
  let offset = 0;
  for (const part of parts) {
    runs.set(part.runs, offset);
    offset += part.runs.length;
  }
  return { length: parts.reduce((sum, part) => sum + part.length, 0), runs };
}

export function snapshot(ctx: CanvasRenderingContext2D): AlphaSnapshot {
  const parts: AlphaSnapshot[] = [];
  forEachBand(ctx, (image) => void parts.push(encodeAlpha(image.data, 4, 3)));
  return joinRuns(parts);
}

function paintRed(data: Uint8ClampedArray): void {
  for (let i = 0; i < data.length; i += 4) {
    data[i] = OVERLAY_RGB[0];
    data[i + 1] = OVERLAY_RGB[1];
    data[i + 2] = OVERLAY_RGB[2];
  }
}

export function restore(ctx: CanvasRenderingContext2D, snap: AlphaSnapshot): void {
  const { width, height } = ctx.canvas;
  // Decode the whole alpha plane once (one byte a pixel), then write it back band by band.
  const alpha = new Uint8Array(snap.length);
  decodeAlpha(snap, alpha);
  for (let top = 0; top < height; top += BAND_ROWS) {
    const rows = Math.min(BAND_ROWS, height - top);
    const image = ctx.createImageData(width, rows);
    paintRed(image.data);
    const from = top * width;
    for (let i = 0; i < rows * width; i++) image.data[i * 4 + 3] = alpha[from + i]!;
    ctx.putImageData(image, 0, top);
  }
}

export function clearMask(ctx: CanvasRenderingContext2D): void {
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
}

export function invertMask(ctx: CanvasRenderingContext2D): void {
  forEachBand(ctx, (image, top) => {
    invertAlpha(image.data, 4, 3);
    paintRed(image.data);
    ctx.putImageData(image, 0, top);
  });
}

export function maskIsEmpty(ctx: CanvasRenderingContext2D): boolean {
  let painted = false;
  forEachBand(ctx, (image) => {
    painted = anyPainted(image.data, 4, 3);
    return painted ? "stop" : undefined;
  });
  return !painted;
}

/** The mask image: opaque black, white where painted (grey at soft edges), at the canvas's size. */
export async function maskPng(ctx: CanvasRenderingContext2D): Promise<Blob> {
  const { width, height } = ctx.canvas;
  const white = document.createElement("canvas");
  white.width = width;
  white.height = height;
  const w = maskContext(white);
  w.drawImage(ctx.canvas, 0, 0);
  w.globalCompositeOperation = "source-in";
  w.fillStyle = "#fff";
  w.fillRect(0, 0, width, height);
  const out = document.createElement("canvas");
  out.width = width;
  out.height = height;
  const o = maskContext(out);
  o.fillStyle = "#000";
  o.fillRect(0, 0, width, height);
  o.drawImage(white, 0, 0);
  const blob = await new Promise<Blob | null>((resolve) => out.toBlob(resolve, "image/png"));
  white.width = white.height = out.width = out.height = 0;
  if (!blob) throw new Error("The mask could not be saved as a PNG image.");
  return blob;
}

export function blobToDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error("The mask image could not be read."));
    reader.readAsDataURL(blob);
  });
}
