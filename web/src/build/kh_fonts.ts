// Build step: the self-hosted fonts. Reads the @fontsource packages, keeps the
// weights and subsets the interface uses, and serves (development) or emits
// (build) "/fonts/kh-fonts.css" with its files under "/fonts/woff2/". Nothing
// is fetched at run time.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Plugin } from "vite";

const ALL_SUBSETS = ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"];

export const FONT_FAMILIES = [
  { pkg: "inter", weights: [400, 500, 600], subsets: ALL_SUBSETS },
  { pkg: "jetbrains-mono", weights: [500, 600], subsets: ALL_SUBSETS },
  { pkg: "space-grotesk", weights: [500, 700], subsets: ["vietnamese", "latin-ext", "latin"] },
];

export const FONTS_CSS_PATH = "/fonts/kh-fonts.css";
const WOFF2_DIR = "/fonts/woff2/";

export interface FontBundle {
  css: string;
  files: Map<string, string>; // file name → absolute source path
}

export function buildFontBundle(nodeModules: string): FontBundle {
  const files = new Map<string, string>();
  const faces: string[] = [];
  for (const family of FONT_FAMILIES) {
    const dir = resolve(nodeModules, "@fontsource", family.pkg);
    for (const weight of family.weights) {
      const css = readFileSync(resolve(dir, `${weight}.css`), "utf8");
      for (const match of css.matchAll(/\/\*\s*([\w-]+)\s*\*\/\s*@font-face\s*{([^}]*)}/g)) {
        const [, id, body] = match;
        const subset = family.subsets.find((s) => id === `${family.pkg}-${s}-${weight}-normal`);
        if (!subset) continue;
        const file = `${id}.woff2`;
        files.set(file, resolve(dir, "files", file));
        const rewritten = body.replace(/src:[^;]*;/, `src: url(${WOFF2_DIR}${file}) format('woff2');`);
        if (!/font-display:\s*swap/.test(rewritten)) throw new Error(`${id}: font-display swap missing`);
        faces.push(`/* ${id} */\n@font-face {${rewritten}}`);
      }
    }
  }
  return { css: faces.join("\n\n") + "\n", files };
}

export function khFonts(webRoot: string): Plugin {
  let bundle: FontBundle | null = null;
  const get = () => (bundle ??= buildFontBundle(resolve(webRoot, "node_modules")));
  return {
    name: "kh-fonts",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = (req.url ?? "").split("?")[0];
        if (url === FONTS_CSS_PATH) {
          res.setHeader("Content-Type", "text/css; charset=utf-8");
          res.end(get().css);
          return;
        }
        if (url.startsWith(WOFF2_DIR)) {
          const source = get().files.get(url.slice(WOFF2_DIR.length));
          if (source) {
            res.setHeader("Content-Type", "font/woff2");
            res.end(readFileSync(source));
            return;
          }
        }
        next();
      });
    },
    transformIndexHtml: {
      order: "post",
      handler: () => [{ tag: "link", attrs: { rel: "stylesheet", href: FONTS_CSS_PATH }, injectTo: "head-prepend" }],
    },
    generateBundle() {
      const { css, files } = get();
      this.emitFile({ type: "asset", fileName: FONTS_CSS_PATH.slice(1), source: css });
      for (const [file, source] of files) {
        this.emitFile({ type: "asset", fileName: `${WOFF2_DIR.slice(1)}${file}`, source: readFileSync(source) });
      }
    },
  };
}
