// Draws the picture of each built-in Create preset into
// public/create-presets/<preset id>.webp: the preset's accent as a gradient,
// a few soft circles placed by its id, the glyph of its category and one dot
// per step. Run it after adding or changing a preset, and commit the files:
//   npx vite-node scripts/draw_preset_pictures.ts
import { chromium } from "@playwright/test";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { CREATE_PRESETS } from "../src/cloud/presets";

const OUT_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "create-presets");
const SIZE = 256;

// Dark and light end of each accent's gradient.
const ACCENTS: Record<string, [string, string]> = {
  rose: ["#4c0519", "#fb7185"],
  emerald: ["#022c22", "#34d399"],
  violet: ["#2e1065", "#a78bfa"],
  amber: ["#451a03", "#fbbf24"],
  sky: ["#082f49", "#38bdf8"],
  slate: ["#0f172a", "#94a3b8"],
};

interface PictureSpec {
  id: string;
  colors: [string, string];
  category: string;
  steps: number;
}

// Runs in the browser: answers the picture as a data: address.
function draw({ spec, size }: { spec: PictureSpec; size: number }): string {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = size;
  const g = canvas.getContext("2d")!;
  const gradient = g.createLinearGradient(0, size, size, 0);
  gradient.addColorStop(0, spec.colors[0]);
  gradient.addColorStop(1, spec.colors[1]);
  g.fillStyle = gradient;
  g.fillRect(0, 0, size, size);

  // A small generator seeded by the id, so each preset gets circles of its own.
  let seed = [...spec.id].reduce((hash, char) => (hash * 31 + char.charCodeAt(0)) >>> 0, 7);
  const next = () => ((seed = (seed * 1103515245 + 12345) >>> 0) % 1000) / 1000;
  for (let n = 0; n < 5; n++) {
    g.beginPath();
    g.arc(next() * size, next() * size, size * (0.08 + next() * 0.25), 0, Math.PI * 2);
    g.fillStyle = `rgba(255, 255, 255, ${0.05 + next() * 0.1})`;
    g.fill();
  }

  const c = size / 2;
  const u = size / 16;
  g.strokeStyle = g.fillStyle = "rgba(255, 255, 255, 0.92)";
  g.lineWidth = u * 0.6;
  g.lineCap = g.lineJoin = "round";
  g.beginPath();
  switch (spec.category) {
    case "Character": // head and shoulders
      g.arc(c, c - 1.8 * u, 2.2 * u, 0, Math.PI * 2);
      g.moveTo(c - 4.2 * u, c + 4.6 * u);
      g.quadraticCurveTo(c, c - 0.4 * u, c + 4.2 * u, c + 4.6 * u);
      g.stroke();
      break;
    case "Horror": // an eye
      g.moveTo(c - 4.5 * u, c);
      g.quadraticCurveTo(c, c - 4 * u, c + 4.5 * u, c);
      g.quadraticCurveTo(c, c + 4 * u, c - 4.5 * u, c);
      g.stroke();
      g.beginPath();
      g.arc(c, c, 1.3 * u, 0, Math.PI * 2);
      g.fill();
      break;
    case "Product": // a box
      g.moveTo(c, c - 4 * u);
      g.lineTo(c + 4 * u, c - 2 * u);
      g.lineTo(c + 4 * u, c + 2.5 * u);
      g.lineTo(c, c + 4.5 * u);
      g.lineTo(c - 4 * u, c + 2.5 * u);
      g.lineTo(c - 4 * u, c - 2 * u);
      g.closePath();
      g.moveTo(c - 4 * u, c - 2 * u);
      g.lineTo(c, c);
      g.lineTo(c + 4 * u, c - 2 * u);
      g.moveTo(c, c);
      g.lineTo(c, c + 4.5 * u);
      g.stroke();
      break;
    case "Audio": // a note
      g.moveTo(c + 1.5 * u, c + 2.5 * u);
      g.lineTo(c + 1.5 * u, c - 4 * u);
      g.lineTo(c + 4 * u, c - 3 * u);
      g.stroke();
      g.beginPath();
      g.ellipse(c - 0.2 * u, c + 2.7 * u, 1.8 * u, 1.3 * u, -0.4, 0, Math.PI * 2);
      g.fill();
      break;
    default: // video and anything else: a play sign in a frame
      g.roundRect(c - 4.5 * u, c - 3.2 * u, 9 * u, 6.4 * u, u);
      g.stroke();
      g.beginPath();
      g.moveTo(c - 1.2 * u, c - 1.8 * u);
      g.lineTo(c + 2 * u, c);
      g.lineTo(c - 1.2 * u, c + 1.8 * u);
      g.closePath();
      g.fill();
  }

  for (let n = 0; n < spec.steps; n++) {
    g.beginPath();
    g.arc(c + (n - (spec.steps - 1) / 2) * 1.4 * u, size - 1.6 * u, 0.4 * u, 0, Math.PI * 2);
    g.fill();
  }
  return canvas.toDataURL("image/webp", 0.8);
}

async function main(): Promise<void> {
  mkdirSync(OUT_DIR, { recursive: true });
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--headless", "--no-sandbox"] });
  try {
    const page = await browser.newPage();
    for (const preset of CREATE_PRESETS) {
      const colors = ACCENTS[preset.accent] ?? ACCENTS.slate;
      const spec: PictureSpec = { id: preset.id, colors, category: preset.category, steps: preset.steps.length };
      const address = await page.evaluate(draw, { spec, size: SIZE });
      const [head, data] = address.split(",", 2);
      if (head !== "data:image/webp;base64") throw new Error(`this Chromium made no WebP picture (${head})`);
      writeFileSync(join(OUT_DIR, `${preset.id}.webp`), Buffer.from(data, "base64"));
      console.log(`${preset.id}.webp`);
    }
  } finally {
    await browser.close();
  }
}

await main();
