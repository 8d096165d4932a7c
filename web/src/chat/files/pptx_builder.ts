// A slide deck from an answer: slides are the parts between "---" lines, laid
// out wide with a red bar, a footer and Calibri throughout. A first slide of
// only a heading and a line or two becomes the title slide.
import PptxGenJS from "pptxgenjs";
import { FileBuildError } from "./errors";
import { parseMarkdownBlocks, stripInlineMarkdown, type MarkdownBlock } from "./markdown_blocks";

export const MAX_SLIDES = 40;
export const DECK_TITLE = "Made with Velto AI";
const FONT = "Calibri";
const RED = "D92B22";
const SLIDE_BREAK = /^-{3,}$/;

/** The slides' texts: trimmed parts between lines of three or more "-", at most 40. */
export function slideTexts(text: string): string[] {
  const parts: string[][] = [[]];
  for (const line of text.replace(/\r/g, "").split("\n")) {
    if (SLIDE_BREAK.test(line.trim())) parts.push([]);
    else parts[parts.length - 1].push(line);
  }
  return parts
    .map((lines) => lines.join("\n").trim())
    .filter(Boolean)
    .slice(0, MAX_SLIDES);
}

/** A heading with at most two further blocks, all paragraphs. */
export function isTitleSlide(blocks: readonly MarkdownBlock[]): boolean {
  const headings = blocks.filter((block) => block.type === "heading");
  const rest = blocks.filter((block) => block.type !== "heading");
  return headings.length === 1 && rest.length <= 2 && rest.every((block) => block.type === "paragraph");
}

const textOf = (block: MarkdownBlock) => ("text" in block ? stripInlineMarkdown(block.text) : "");

function frame(slide: PptxGenJS.Slide, deck: PptxGenJS): void {
  slide.background = { color: "FFFFFF" };
  slide.addShape(deck.ShapeType.rect, { x: 0, y: 0, w: 13.33, h: 0.16, fill: { color: RED }, line: { color: RED, width: 0 } });
  slide.addText("Velto AI", { x: 11.4, y: 7.05, w: 1.6, h: 0.3, fontSize: 10, color: "999999", align: "right", fontFace: FONT });
}

function titleSlide(slide: PptxGenJS.Slide, blocks: readonly MarkdownBlock[]): void {
  const heading = blocks.find((block) => block.type === "heading")!;
  slide.addText(textOf(heading), { x: 0.8, y: 2.1, w: 11.7, h: 1.6, fontSize: 44, bold: true, color: "1A1C1F", fontFace: FONT });
  const lines = blocks.filter((block) => block.type === "paragraph").map(textOf);
  if (lines.length) {
    slide.addText(lines.join("\n"), { x: 0.8, y: 3.8, w: 11.7, h: 1.4, fontSize: 22, color: "5C6470", fontFace: FONT });
  }
}

function contentSlide(slide: PptxGenJS.Slide, blocks: readonly MarkdownBlock[]): void {
  let cursor = 0.5;
  const heading = blocks.find((block) => block.type === "heading");
  if (heading) {
    slide.addText(textOf(heading), { x: 0.7, y: 0.5, w: 11.9, h: 0.9, fontSize: 32, bold: true, color: RED, fontFace: FONT });
    cursor = 1.6;
  }
  const paragraphs = blocks.filter((block) => block.type === "paragraph").map(textOf);
  if (paragraphs.length) {
    const height = Math.min(2.2, 0.5 + 0.8 * paragraphs.length);
    slide.addText(paragraphs.join("\n\n"), { x: 0.7, y: cursor, w: 11.9, h: height, fontSize: 20, color: "333333", fontFace: FONT, valign: "top" });
    cursor += height + 0.2;
  }
  const items = blocks.filter((block) => block.type === "item").map(textOf);
  if (items.length) {
    slide.addText(
      items.map((text) => ({ text, options: { bullet: true, breakLine: true } })),
      { x: 0.7, y: cursor, w: 11.9, h: Math.max(1.2, 7 - cursor - 0.6), fontSize: 22, color: "222222", paraSpaceAfter: 8, fontFace: FONT, valign: "top" },
    );
  }
  const table = blocks.find((block) => block.type === "table");
  if (table) {
    const border = { type: "solid" as const, pt: 1, color: "CCCCCC" };
    const rows = table.rows.map((row, index) =>
      row.map((cell) => ({
        text: stripInlineMarkdown(cell),
        options: index === 0 ? { bold: true, fill: { color: "ECEEF1" } } : {},
      })),
    );
    slide.addTable(rows, { x: 0.7, y: items.length ? cursor + 2.4 : cursor, w: 11.9, fontSize: 16, fontFace: FONT, border });
  }
}

export async function buildPptx(text: string): Promise<Blob> {
  const slides = slideTexts(text);
  if (!slides.length) throw new FileBuildError("empty");
  const deck = new PptxGenJS();
  deck.layout = "LAYOUT_WIDE";
  deck.title = DECK_TITLE;
  deck.theme = { headFontFace: FONT, bodyFontFace: FONT };
  slides.forEach((slideText, index) => {
    const blocks = parseMarkdownBlocks(slideText);
    const slide = deck.addSlide();
    frame(slide, deck);
    if (index === 0 && isTitleSlide(blocks)) titleSlide(slide, blocks);
    else contentSlide(slide, blocks);
  });
  const bytes = (await deck.write({ outputType: "arraybuffer" })) as ArrayBuffer;
  return new Blob([bytes], { type: "application/vnd.openxmlformats-officedocument.presentationml.presentation" });
}
