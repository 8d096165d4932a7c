// Build step: the Unicode font that chat PDFs embed when an answer needs
// characters beyond Latin-1. DejaVu Sans comes from Debian's fonts-dejavu-core
// (see scripts/bootstrap); it is served (development) or emitted (build)
// under "/fonts/pdf/" and fetched only when such a PDF is made.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Plugin } from "vite";

export const PDF_FONT_SOURCE_DIR = "/usr/share/fonts/truetype/dejavu";
export const PDF_FONT_URL_DIR = "/fonts/pdf/";
export const PDF_FONT_FILES = ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf"] as const;

function fontSource(file: string): string {
  const path = resolve(PDF_FONT_SOURCE_DIR, file);
  if (!existsSync(path)) throw new Error(`${path} is missing: install the Debian package fonts-dejavu-core (scripts/bootstrap).`);
  return path;
}

export function pdfFonts(): Plugin {
  return {
    name: "kh-pdf-fonts",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = (req.url ?? "").split("?")[0];
        const file = PDF_FONT_FILES.find((name) => url === PDF_FONT_URL_DIR + name);
        if (!file) return next();
        res.setHeader("Content-Type", "font/ttf");
        res.end(readFileSync(fontSource(file)));
      });
    },
    generateBundle() {
      for (const file of PDF_FONT_FILES) {
        this.emitFile({ type: "asset", fileName: `${PDF_FONT_URL_DIR.slice(1)}${file}`, source: readFileSync(fontSource(file)) });
      }
    },
  };
}
