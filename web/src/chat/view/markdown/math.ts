// TeX math inside chat markdown, typeset by KaTeX: "$…$" and "\(…\)" inline,
// "$$…$$" and "\[…\]" displayed (as blocks of their own or inside a line).
// Code spans and fences never reach these tokenizers, so math stays literal
// there.
//
// The rule for a single "$" keeps prices as text: the opening "$" must be
// followed by a non-blank, the first "$" after it closes, and that closing
// "$" must follow a non-blank and must not be followed by a digit. "$5 and $6"
// and "$3-$5" therefore stay text, while "$x^2$" and "$a$, $b$" are math.
import katex from "katex";
import type { TokenizerAndRendererExtension, Tokens } from "marked";

// Sizes written in the TeX (\rule, \kern, \hspace…) are capped in em so an
// answer cannot draw a box larger than the message around it.
const MAX_SIZE_EM = 10;

// KaTeX wraps its MathML in <semantics> with the TeX source as an
// <annotation>; neither passes the sanitiser, and screen readers need only
// the MathML itself.
const TEX_ANNOTATION = /<annotation encoding="application\/x-tex">[^<]*<\/annotation>|<\/?semantics>/g;

export function typeset(tex: string, displayMode: boolean): string {
  const html = katex.renderToString(tex, {
    displayMode,
    throwOnError: false,
    // \href, \url, \includegraphics and the \html… commands stay disabled.
    trust: false,
    strict: "ignore",
    maxSize: MAX_SIZE_EM,
    maxExpand: 1000,
    output: "htmlAndMathml",
  });
  return html.replace(TEX_ANNOTATION, "");
}

interface MathToken extends Tokens.Generic {
  type: "math";
  raw: string;
  text: string;
  display: boolean;
}

const BLOCK_DOLLARS = /^ {0,3}\$\$([\s\S]+?)\$\$[ \t]*(?:\n+|$)/;
const BLOCK_BRACKETS = /^ {0,3}\\\[([\s\S]+?)\\\][ \t]*(?:\n+|$)/;
const BLOCK_START = /^ {0,3}(?:\$\$|\\\[)/m;

const INLINE_DISPLAY_DOLLARS = /^\$\$(?!\$)((?:\\[\s\S]|[^\\$])+?)\$\$/;
const INLINE_DISPLAY_BRACKETS = /^\\\[((?:\\(?!\])[\s\S]|[^\\])+?)\\\]/;
const INLINE_PARENS = /^\\\(((?:\\(?!\))[\s\S]|[^\\])+?)\\\)/;
const INLINE_DOLLAR = /^\$(?![\s$])((?:\\[\s\S]|[^\\$\n])+?)(?<!\s)\$(?!\d)/;
const INLINE_START = /\$|\\[([]/;

function token(raw: string, text: string, display: boolean): MathToken | undefined {
  const tex = text.trim();
  return tex ? { type: "math", raw, text: tex, display } : undefined;
}

const blockMath: TokenizerAndRendererExtension = {
  name: "math",
  level: "block",
  start: (src) => src.match(BLOCK_START)?.index,
  tokenizer(src) {
    const match = BLOCK_DOLLARS.exec(src) ?? BLOCK_BRACKETS.exec(src);
    return match ? token(match[0], match[1], true) : undefined;
  },
  renderer: (math) => `<div class="md-math-display">${typeset(math.text, true)}</div>\n`,
};

const inlineMath: TokenizerAndRendererExtension = {
  name: "inlineMath",
  level: "inline",
  start: (src) => src.match(INLINE_START)?.index,
  tokenizer(src) {
    for (const [pattern, display] of [
      [INLINE_DISPLAY_DOLLARS, true],
      [INLINE_DISPLAY_BRACKETS, true],
      [INLINE_PARENS, false],
      [INLINE_DOLLAR, false],
    ] as const) {
      const match = pattern.exec(src);
      if (match) {
        const found = token(match[0], match[1], display);
        if (found) return { ...found, type: "inlineMath" };
      }
    }
    return undefined;
  },
  renderer: (math) => (math.display ? `<span class="md-math-display">${typeset(math.text, true)}</span>` : typeset(math.text, false)),
};

export const mathExtensions = [blockMath, inlineMath];
