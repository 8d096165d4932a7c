// The embedded Unicode font of chat PDFs, fetched from the interface's own
// assets the first time a PDF needs it.
import fontkit, { type Font } from "@pdf-lib/fontkit";

export const PDF_FONT_URLS = { regular: "/fonts/pdf/DejaVuSans.ttf", bold: "/fonts/pdf/DejaVuSans-Bold.ttf" } as const;
export const PDF_FONT_MISSING_TEXT = "The font for this PDF could not be loaded; ask for a .docx or .txt file instead.";

export interface UnicodeFontBytes {
  regular: Uint8Array;
  bold: Uint8Array;
}

export type UnicodeFontLoader = () => Promise<UnicodeFontBytes>;

/** TrueType data starts with version 1.0 or "true"; anything else (an HTML fallback page) is not a font. */
export function isTrueType(bytes: Uint8Array): boolean {
  if (bytes.length < 12) return false;
  const tag = new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0);
  return tag === 0x00010000 || tag === 0x74727565;
}

async function fetchFont(url: string): Promise<Uint8Array> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(PDF_FONT_MISSING_TEXT);
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (!isTrueType(bytes)) throw new Error(PDF_FONT_MISSING_TEXT);
  return bytes;
}

let loaded: Promise<UnicodeFontBytes> | null = null;

export const loadUnicodeFonts: UnicodeFontLoader = () => {
  loaded ??= Promise.all([fetchFont(PDF_FONT_URLS.regular), fetchFont(PDF_FONT_URLS.bold)]).then(
    ([regular, bold]) => ({ regular, bold }),
    (error) => {
      loaded = null;
      throw error instanceof Error && error.message === PDF_FONT_MISSING_TEXT ? error : new Error(PDF_FONT_MISSING_TEXT);
    },
  );
  return loaded;
};

export function readUnicodeFonts(bytes: UnicodeFontBytes): { regular: Font; bold: Font } {
  return { regular: fontkit.create(bytes.regular), bold: fontkit.create(bytes.bold) };
}
