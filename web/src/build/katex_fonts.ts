// Build step: KaTeX's style sheet names each math font three times (woff2,
// woff, truetype) and Vite would bundle all three. Both window hosts read
// woff2, so the older formats are dropped before the sheet is bundled; the
// woff2 files themselves are served from the embedded assets like every
// other font.
import type { Plugin } from "vite";

const KATEX_SHEET = /[\\/]katex[\\/]dist[\\/]katex(?:-swap)?(?:\.min)?\.css(?:\?.*)?$/;
const OLDER_FORMATS = /,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\(["'](?:woff|truetype)["']\)/g;

export function stripOlderFontFormats(css: string): string {
  return css.replace(OLDER_FORMATS, "");
}

export function katexFonts(): Plugin {
  return {
    name: "kh-katex-fonts",
    enforce: "pre",
    transform(code, id) {
      return KATEX_SHEET.test(id) ? { code: stripOlderFontFormats(code), map: null } : null;
    },
  };
}
