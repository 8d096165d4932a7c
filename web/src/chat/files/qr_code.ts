// A QR code from an image block's {"qr": …} spec: level M, the smallest
// version that fits, whole-pixel modules and a quiet zone of four modules.
import QRCode from "qrcode";
import { FileBuildError } from "./errors";

export const QR_MAX_TEXT = 1200;
export const QR_DEFAULT_SIZE = 640;
const QR_MIN_SIZE = 160;
const QR_MAX_SIZE = 2000;
const QUIET_MODULES = 4;

export interface QrPicture {
  /** Side of the square picture in pixels. */
  side: number;
  /** Pixels per module. */
  scale: number;
  modules: number;
  /** Whether the module at (row, column), counted inside the quiet zone, is dark. */
  dark: (row: number, column: number) => boolean;
}

export function qrSize(value: unknown): number {
  return typeof value === "number" && value > 0 ? Math.min(QR_MAX_SIZE, Math.max(QR_MIN_SIZE, value)) : QR_DEFAULT_SIZE;
}

export function qrPicture(spec: Record<string, unknown>): QrPicture {
  const text = String(spec.qr ?? "").slice(0, QR_MAX_TEXT);
  if (!text) throw new FileBuildError("empty");
  const code = QRCode.create(text, { errorCorrectionLevel: "M" });
  const modules = code.modules.size;
  const scale = Math.max(4, Math.floor(qrSize(spec.size) / (modules + 2 * QUIET_MODULES)));
  return {
    side: (modules + 2 * QUIET_MODULES) * scale,
    scale,
    modules,
    dark: (row, column) => Boolean(code.modules.get(row, column)),
  };
}

/** White background, dark modules in black. */
export function drawQr(context: CanvasRenderingContext2D, picture: QrPicture): void {
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, picture.side, picture.side);
  context.fillStyle = "#000000";
  const offset = QUIET_MODULES * picture.scale;
  for (let row = 0; row < picture.modules; row++) {
    for (let column = 0; column < picture.modules; column++) {
      if (picture.dark(row, column)) {
        context.fillRect(offset + column * picture.scale, offset + row * picture.scale, picture.scale, picture.scale);
      }
    }
  }
}
