// An answer as an A4 PDF: headings, paragraphs, list items, rules and tables
// with 52-point margins, and a footer on every page. Latin-1 answers are drawn
// in Helvetica; an answer with other characters embeds a Unicode font.
import { PDFDocument, PageSizes, StandardFonts, grayscale, rgb, type PDFFont, type PDFPage, type Color } from "pdf-lib";
import { parseMarkdownBlocks, stripInlineMarkdown, type MarkdownBlock } from "./markdown_blocks";
import { loadUnicodeFonts, readUnicodeFonts, type UnicodeFontLoader } from "./pdf_fonts";
import { standardText, unicodeText } from "./pdf_text";
import fontkit from "@pdf-lib/fontkit";

const [PAGE_WIDTH, PAGE_HEIGHT] = PageSizes.A4;
const MARGIN = 52;
const CONTENT_WIDTH = PAGE_WIDTH - 2 * MARGIN;
const TEXT_COLOR = grayscale(0);
const grey = (level: number) => grayscale(level / 255);

export const PDF_FOOTER = "Made with Velto AI  ·  ";

interface RunStyle {
  size: number;
  bold?: boolean;
  color?: Color;
  indent?: number;
  after?: number;
}

/** The lines of a text wrapped to a width; a word wider than the width is cut. */
export function wrapText(text: string, width: number, measure: (text: string) => number): string[] {
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/ +/).filter(Boolean)) {
    const joined = line ? `${line} ${word}` : word;
    if (measure(joined) <= width) {
      line = joined;
      continue;
    }
    if (line) lines.push(line);
    line = "";
    let rest = word;
    while (measure(rest) > width && rest.length > 1) {
      let cut = rest.length - 1;
      while (cut > 1 && measure(rest.slice(0, cut)) > width) cut--;
      lines.push(rest.slice(0, cut));
      rest = rest.slice(cut);
    }
    line = rest;
  }
  if (line) lines.push(line);
  return lines;
}

class PdfLayout {
  private page!: PDFPage;
  private cursor = MARGIN;
  title: string | null = null;

  constructor(
    private readonly doc: PDFDocument,
    private readonly regular: PDFFont,
    private readonly bold: PDFFont,
    private readonly clean: (text: string) => string,
  ) {
    this.newPage();
  }

  private newPage(): void {
    this.page = this.doc.addPage(PageSizes.A4);
    this.cursor = MARGIN;
  }

  /** Starts a new page when `height` more points would pass the bottom margin. */
  private ensure(height: number): void {
    if (this.cursor + height > PAGE_HEIGHT - MARGIN) this.newPage();
  }

  private font(bold?: boolean): PDFFont {
    return bold ? this.bold : this.regular;
  }

  private drawLine(text: string, x: number, baseline: number, size: number, bold?: boolean, color: Color = TEXT_COLOR): void {
    if (text) this.page.drawText(text, { x, y: PAGE_HEIGHT - baseline, size, font: this.font(bold), color });
  }

  private run(text: string, style: RunStyle): void {
    const indent = style.indent ?? 0;
    const font = this.font(style.bold);
    const lineHeight = Math.round(style.size * 1.35);
    for (const line of wrapText(text, CONTENT_WIDTH - indent, (part) => font.widthOfTextAtSize(part, style.size))) {
      this.ensure(lineHeight);
      this.drawLine(line, MARGIN + indent, this.cursor + style.size, style.size, style.bold, style.color);
      this.cursor += lineHeight;
    }
    this.cursor += style.after ?? 0;
  }

  heading(level: 1 | 2 | 3, text: string): void {
    if (level === 1 && this.title === null) this.title = text;
    this.ensure(34);
    const [size, color, before, after] = level === 1 ? [24, grey(200), 4, 10] : [level === 2 ? 17 : 13.5, grey(20), 6, 5];
    this.cursor += before;
    this.run(text, { size, bold: true, color, after });
  }

  paragraph(text: string): void {
    this.run(text, { size: 11, after: 7 });
  }

  item(text: string, number?: number): void {
    this.ensure(16);
    this.drawLine(number === undefined ? "-" : `${number}.`, 56, this.cursor + 11, 11);
    this.run(text, { size: 11, indent: 20, after: 3 });
  }

  rule(): void {
    this.ensure(14);
    const y = PAGE_HEIGHT - (this.cursor + 6);
    this.page.drawLine({ start: { x: MARGIN, y }, end: { x: PAGE_WIDTH - MARGIN, y }, thickness: 1, color: grey(190) });
    this.cursor += 16;
  }

  table(rows: string[][]): void {
    const columns = Math.max(...rows.map((row) => row.length));
    const width = CONTENT_WIDTH / columns;
    const size = 9.5;
    rows.forEach((row, index) => {
      const header = index === 0;
      const font = this.font(header);
      const cells = Array.from({ length: columns }, (_, column) =>
        wrapText(row[column] ?? "", width - 10, (part) => font.widthOfTextAtSize(part, size)),
      );
      const height = Math.max(1, ...cells.map((lines) => lines.length)) * 13 + 8;
      this.ensure(height);
      cells.forEach((lines, column) => {
        const x = MARGIN + column * width;
        this.page.drawRectangle({
          x,
          y: PAGE_HEIGHT - (this.cursor + height),
          width,
          height,
          color: header ? rgb(236 / 255, 238 / 255, 241 / 255) : undefined,
          borderColor: grey(200),
          borderWidth: 0.75,
        });
        lines.forEach((line, lineIndex) => this.drawLine(line, x + 5, this.cursor + 13.5 + lineIndex * 13, size, header));
      });
      this.cursor += height;
    });
    this.cursor += 10;
  }

  block(block: MarkdownBlock): void {
    const clean = (text: string) => this.clean(stripInlineMarkdown(text));
    switch (block.type) {
      case "heading":
        return this.heading(block.level, clean(block.text));
      case "paragraph":
        return this.paragraph(clean(block.text));
      case "item":
        return this.item(clean(block.text), block.number);
      case "rule":
        return this.rule();
      case "table":
        return this.table(block.rows.map((row) => row.map(clean)));
    }
  }
}

function blockTexts(block: MarkdownBlock): string[] {
  if (block.type === "rule") return [];
  if (block.type === "table") return block.rows.flat().map(stripInlineMarkdown);
  return [stripInlineMarkdown(block.text)];
}

interface PdfFonts {
  regular: PDFFont;
  bold: PDFFont;
  clean: (text: string) => string;
}

async function standardFonts(doc: PDFDocument): Promise<PdfFonts> {
  return {
    regular: await doc.embedFont(StandardFonts.Helvetica),
    bold: await doc.embedFont(StandardFonts.HelveticaBold),
    clean: (text) => standardText(text) ?? "",
  };
}

async function unicodeFonts(doc: PDFDocument, loadFonts: UnicodeFontLoader): Promise<PdfFonts> {
  const bytes = await loadFonts();
  const fonts = readUnicodeFonts(bytes);
  const canDraw = (codePoint: number) => codePoint === 0x20 || (fonts.regular.hasGlyphForCodePoint(codePoint) && fonts.bold.hasGlyphForCodePoint(codePoint));
  doc.registerFontkit(fontkit);
  return {
    regular: await doc.embedFont(bytes.regular, { subset: true }),
    bold: await doc.embedFont(bytes.bold, { subset: true }),
    clean: (text) => unicodeText(text, canDraw),
  };
}

export async function buildPdf(text: string, loadFonts: UnicodeFontLoader = loadUnicodeFonts): Promise<Uint8Array> {
  const blocks = parseMarkdownBlocks(text);
  const standard = blocks.every((block) => blockTexts(block).every((part) => standardText(part) !== null));
  const doc = await PDFDocument.create();
  const fonts = standard ? await standardFonts(doc) : await unicodeFonts(doc, loadFonts);
  // Every text is checked before anything is drawn, so a refusal names the first character of the answer.
  if (!standard) blocks.forEach((block) => blockTexts(block).forEach(fonts.clean));
  const layout = new PdfLayout(doc, fonts.regular, fonts.bold, fonts.clean);
  for (const block of blocks) layout.block(block);
  const pages = doc.getPages();
  pages.forEach((page, index) => {
    const footer = `${PDF_FOOTER}${index + 1} / ${pages.length}`;
    const width = fonts.regular.widthOfTextAtSize(footer, 8);
    page.drawText(footer, { x: (PAGE_WIDTH - width) / 2, y: 22, size: 8, font: fonts.regular, color: grey(150) });
  });
  if (layout.title) doc.setTitle(layout.title);
  doc.setCreator("Velto AI");
  doc.setProducer("Velto AI");
  return doc.save();
}
