// What a chat PDF's fonts can show. Text within Latin-1 is drawn in the
// standard Helvetica, with typographic marks turned into their plain forms.
// Other text is drawn with the embedded Unicode font as written. Text neither
// can show, or that needs right-to-left layout, fails the build with a
// sentence instead of disappearing from the document.

const STANDARD_REPLACEMENTS: readonly [RegExp, string][] = [
  [/[\u2018\u2019\u201A\u201B]/g, "'"],
  [/[\u201C\u201D\u201E\u201F]/g, '"'],
  [/[\u2013\u2014]/g, "-"],
  [/\u2022/g, "-"],
  [/\u2026/g, "..."],
  [/\u20AC/g, "EUR"],
  [/[\u00A0\u2000-\u200B]/g, " "],
];

// Tabs become spaces; control characters and invisible format marks have nothing to draw.
const SPACING: readonly [RegExp, string][] = [
  [/\t/g, " "],
  [/[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u200B-\u200D\u2060\uFEFF]/g, ""],
];

const STANDARD_RANGE = /^[\n\u0020-\u007E\u00A0-\u00FF]*$/;
// Hebrew, Arabic and the other scripts written right to left.
const RIGHT_TO_LEFT = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFE\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

export class PdfTextError extends Error {
  constructor(readonly character: string) {
    const code = character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0");
    super(`This PDF cannot show the character “${character}” (U+${code}); ask for a .docx or .txt file instead.`);
    this.name = "PdfTextError";
  }
}

function replaceAll(text: string, rules: readonly [RegExp, string][]): string {
  return rules.reduce((reduced, [pattern, replacement]) => reduced.replace(pattern, replacement), text);
}

/** The text as Helvetica draws it, or null when it needs characters beyond Latin-1. */
export function standardText(text: string): string | null {
  const reduced = replaceAll(replaceAll(text, STANDARD_REPLACEMENTS), SPACING);
  return STANDARD_RANGE.test(reduced) ? reduced : null;
}

/** The text as the Unicode font draws it; fails on the first character it cannot draw. */
export function unicodeText(text: string, canDraw: (codePoint: number) => boolean): string {
  const cleaned = replaceAll(text, SPACING);
  for (const character of cleaned) {
    if (character === "\n") continue;
    if (RIGHT_TO_LEFT.test(character) || !canDraw(character.codePointAt(0)!)) throw new PdfTextError(character);
  }
  return cleaned;
}
