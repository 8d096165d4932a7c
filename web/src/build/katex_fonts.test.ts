import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { expect, it } from "vitest";
import { stripOlderFontFormats } from "./katex_fonts";

it("leaves exactly one woff2 source in every KaTeX font face", () => {
  const sheet = readFileSync(resolve(__dirname, "../../node_modules/katex/dist/katex-swap.min.css"), "utf8");
  const faces = [...stripOlderFontFormats(sheet).matchAll(/@font-face\s*{([^}]*)}/g)].map((face) => face[1]);
  expect(faces.length).toBeGreaterThan(0);
  for (const face of faces) expect([...face.matchAll(/url\(([^)]*)\)/g)].map((url) => url[1])).toEqual([expect.stringMatching(/\.woff2$/)]);
});
