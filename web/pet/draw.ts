// Drawing the pet in P-sized squares: the emblem body (drawn once per size),
// the face shaped by the eased emotion, and small pixel sprites.
import type { Eyes, Face } from "./emotions";

export function rgbText([r, g, b]: number[], alpha = 1): string {
  return `rgba(${Math.round(r)},${Math.round(g)},${Math.round(b)},${alpha})`;
}

// A fixed-seed generator, so the circuit traces look the same every time.
function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

const bodies = new Map<number, HTMLCanvasElement>();

// The emblem: a black ring with silver rims, a red disc with circuit traces,
// a central blade and a socket for the face. Radius in canvas pixels.
export function emblem(radius: number): HTMLCanvasElement {
  const size = Math.max(4, Math.round(radius));
  const cached = bodies.get(size);
  if (cached) return cached;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = size * 2 + 2;
  const ctx = canvas.getContext("2d")!;
  const c = size + 1;
  for (let y = 0; y < canvas.height; y++) {
    for (let x = 0; x < canvas.width; x++) {
      const d = Math.hypot(x + 0.5 - c, y + 0.5 - c) / size;
      let colour: string | null = null;
      if (d <= 1) colour = d > 0.94 ? "#c9ccd6" : d > 0.8 ? "#111114" : d > 0.76 ? "#9ea3ae" : "#d8262a";
      if (colour) {
        ctx.fillStyle = colour;
        ctx.fillRect(x, y, 1, 1);
      }
    }
  }
  const random = seeded(0x5e1707);
  ctx.fillStyle = "#ff6a5c";
  for (let i = 0; i < 14; i++) {
    let angle = random() * Math.PI * 2;
    let r = size * (0.4 + random() * 0.3);
    for (let step = 0; step < size * 0.4; step++) {
      ctx.fillRect(Math.round(c + Math.cos(angle) * r), Math.round(c + Math.sin(angle) * r), 1, 1);
      if (random() < 0.15) angle += (random() < 0.5 ? -1 : 1) * 0.2;
      else r += random() < 0.5 ? 0.6 : -0.2;
      if (r > size * 0.74 || r < size * 0.3) break;
    }
  }
  ctx.fillStyle = "#e9ebf0";
  ctx.fillRect(c - Math.max(1, size * 0.06), c - size * 0.76, Math.max(2, size * 0.12), size * 0.36);
  ctx.fillStyle = "#2a2a30";
  ctx.beginPath();
  ctx.arc(c, c, size * 0.3, 0, Math.PI * 2);
  ctx.fill();
  bodies.set(size, canvas);
  return canvas;
}

export interface FaceDrawing {
  face: Face;
  colour: number[];
  eyes: Eyes;
  blink: number; // 0 open … 1 closed
  lookX: number;
  lookY: number;
  time: number;
  rightEyeClosed: boolean;
}

// The face on the socket: a silver bezel, a dark glass face, eyes and a mouth.
export function drawFace(ctx: CanvasRenderingContext2D, cx: number, cy: number, r: number, d: FaceDrawing): void {
  ctx.fillStyle = "#b8bcc6";
  ctx.beginPath();
  ctx.arc(cx, cy, r * 1.25, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = "#0b0b10";
  ctx.beginPath();
  ctx.arc(cx, cy, r * 1.1, 0, Math.PI * 2);
  ctx.fill();
  const colour = rgbText(d.colour);
  ctx.fillStyle = colour;
  ctx.strokeStyle = colour;
  const { face } = d;
  const eyeW = Math.max(1, r * face.eyeW);
  const open = Math.max(0, 1 - Math.max(face.lidUp, d.blink) - face.lidLow * 0.5);
  const eyeH = Math.max(1, r * face.eyeH * open);
  for (const side of [-1, 1]) {
    const ex = cx + side * r * 0.42 + d.lookX * r * 0.15;
    const ey = cy - r * 0.15 + d.lookY * r * 0.12;
    if (side === 1 && d.rightEyeClosed) {
      ctx.fillRect(ex - eyeW / 2, ey, eyeW, 1);
      continue;
    }
    if (d.eyes === "hearts") {
      const s = eyeW * 0.5;
      ctx.fillRect(ex - s, ey - s * 0.6, s * 0.9, s);
      ctx.fillRect(ex + s * 0.1, ey - s * 0.6, s * 0.9, s);
      ctx.fillRect(ex - s * 0.6, ey, s * 1.2, s * 0.7);
    } else if (d.eyes === "crosses" || d.eyes === "spin") {
      ctx.save();
      ctx.translate(ex, ey);
      if (d.eyes === "spin") ctx.rotate(d.time * 8 * side);
      const s = eyeW * 0.5;
      ctx.lineWidth = Math.max(1, r * 0.08);
      ctx.beginPath();
      ctx.moveTo(-s, -s);
      ctx.lineTo(s, s);
      ctx.moveTo(s, -s);
      ctx.lineTo(-s, s);
      ctx.stroke();
      ctx.restore();
    } else if (d.eyes === "arcs") {
      ctx.lineWidth = Math.max(1, r * 0.08);
      ctx.beginPath();
      const turn = d.time * 4;
      ctx.arc(ex, ey, eyeW * 0.45, turn, turn + Math.PI * 1.2);
      ctx.stroke();
    } else {
      const uneven = d.eyes === "uneven" && side === 1 ? 0.6 : 1;
      const h = eyeH * uneven;
      ctx.fillRect(ex - eyeW / 2, ey - h / 2, eyeW, h);
      const tilt = face.tilt * side * r * 0.12;
      if (tilt) {
        ctx.fillStyle = "#0b0b10";
        ctx.beginPath();
        ctx.moveTo(ex - eyeW / 2 - 1, ey - h / 2 - 1 + (tilt > 0 ? tilt * 2 : 0));
        ctx.lineTo(ex + eyeW / 2 + 1, ey - h / 2 - 1 + (tilt < 0 ? -tilt * 2 : 0));
        ctx.lineTo(ex + eyeW / 2 + 1, ey - h / 2 - 1);
        ctx.lineTo(ex - eyeW / 2 - 1, ey - h / 2 - 1);
        ctx.fill();
        ctx.fillStyle = colour;
      }
    }
  }
  const mw = r * face.mouthW;
  const my = cy + r * 0.45;
  const curve = face.smile * r * 0.18;
  ctx.lineWidth = Math.max(1, r * 0.08);
  ctx.beginPath();
  ctx.moveTo(cx - mw / 2, my - curve * 0.5);
  ctx.quadraticCurveTo(cx, my + curve, cx + mw / 2, my - curve * 0.5);
  ctx.stroke();
  if (face.mouthOpen > 0.05) {
    ctx.fillRect(cx - mw * 0.25, my, mw * 0.5, Math.max(1, r * face.mouthOpen * 0.3));
  }
  if (d.eyes === "teeth") {
    ctx.fillStyle = "#ffffff";
    for (let i = -1; i <= 1; i += 2) ctx.fillRect(cx + i * mw * 0.2, my, Math.max(1, r * 0.08), Math.max(1, r * 0.1));
  }
}

// A pixel picture from rows of palette letters; "." is transparent.
export function drawRows(ctx: CanvasRenderingContext2D, rows: readonly string[], palette: Record<string, string>, x: number, y: number, cell: number): void {
  rows.forEach((row, ry) => {
    [...row].forEach((letter, rx) => {
      const colour = palette[letter];
      if (letter === "." || !colour) return;
      ctx.fillStyle = colour;
      ctx.fillRect(Math.round(x + rx * cell), Math.round(y + ry * cell), Math.ceil(cell), Math.ceil(cell));
    });
  });
}

export const SNACK_ROWS: Record<string, string[]> = {
  burger: [".oooo.", "oyyyyo", "gggggg", "nnnnnn", "oooooo"],
  cookie: [".nnnn.", "nnknnn", "nnnnkn", "nknnnn", ".nnnn."],
  apple: ["...G..", ".rrRr.", "rrrrrr", "rrrrrr", ".rrrr."],
};
