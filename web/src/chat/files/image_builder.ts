// png, jpg and webp files: an SVG drawing rendered on a canvas, or base64
// bytes. Model-written SVG is only ever decoded as an image from a Blob,
// never put into the page.
import { decodeBase64Body } from "./base64_body";
import { FileBuildError } from "./errors";
import { OCTET_STREAM_TYPE } from "./kinds";
import { drawQr, qrPicture } from "./qr_code";

const SVG_START = /^(?:<svg|<\?xml)/i;
const DEFAULT_SVG_SIDE = 1024;
const MAX_SVG_SIDE = 2400;
const QUALITY = 0.92;

const CANVAS_TYPES: Readonly<Record<string, string>> = {
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  webp: "image/webp",
  png: "image/png",
};

/** The canvas scale of an SVG: at most 3, and the longer side at most 2400 pixels. */
export function svgScale(width: number, height: number): number {
  return Math.min(3, MAX_SVG_SIDE / Math.max(width, height));
}

async function loadSvg(text: string): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return image;
  } catch {
    throw new FileBuildError("badimg");
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The canvas in the kind's type; another type than the one asked for fails with "encode". */
export async function encodeCanvas(canvas: HTMLCanvasElement, kind: string): Promise<Blob> {
  const type = CANVAS_TYPES[kind] ?? "image/png";
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, QUALITY));
  if (!blob || blob.type !== type) throw new FileBuildError("encode");
  return blob;
}

async function renderSvg(kind: string, text: string): Promise<Blob> {
  const image = await loadSvg(text);
  const width = image.naturalWidth || DEFAULT_SVG_SIDE;
  const height = image.naturalHeight || DEFAULT_SVG_SIDE;
  const scale = svgScale(width, height);
  const { canvas, context } = newCanvas(Math.max(1, Math.round(width * scale)), Math.max(1, Math.round(height * scale)));
  if (kind !== "png") {
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
  }
  context.drawImage(image, 0, 0, canvas.width, canvas.height);
  return encodeCanvas(canvas, kind);
}

function newCanvas(width: number, height: number): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new FileBuildError("encode");
  return { canvas, context };
}

async function renderQr(kind: string, spec: Record<string, unknown>): Promise<Blob> {
  const picture = qrPicture(spec);
  const { canvas, context } = newCanvas(picture.side, picture.side);
  drawQr(context, picture);
  return encodeCanvas(canvas, kind);
}

function asQrSpec(text: string): Record<string, unknown> | null {
  if (!text.startsWith("{")) return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === "object" && !Array.isArray(value) && "qr" in value ? value : null;
  } catch {
    return null;
  }
}

export async function buildImageFile(kind: string, text: string): Promise<Blob> {
  const body = text.trim();
  const qr = asQrSpec(body);
  if (qr) return renderQr(kind, qr);
  if (SVG_START.test(body)) return renderSvg(kind, body);
  return new Blob([decodeBase64Body(body, true) as BlobPart], { type: OCTET_STREAM_TYPE });
}
