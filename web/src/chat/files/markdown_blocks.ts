// The small block reading of an answer that the PDF, DOCX and slide builders
// share: headings (1–3), paragraphs, list items, rules and tables. It is not
// a full markdown parser on purpose: a document only needs these shapes.

export type MarkdownBlock =
  | { type: "heading"; level: 1 | 2 | 3; text: string }
  | { type: "paragraph"; text: string }
  | { type: "item"; text: string; number?: number }
  | { type: "rule" }
  | { type: "table"; rows: string[][] };

const TABLE_SEPARATOR = /^[\s|:-]*$/;
const HEADING = /^(#{1,3})\s+(.*)$/;
const RULE = /^(?:-{3,}|\*{3,}|_{3,})$/;
const BULLET = /^[-*•]\s+(.*)$/;
const NUMBERED = /^(\d+)[.)]\s+(.*)$/;

export function parseMarkdownBlocks(text: string): MarkdownBlock[] {
  const blocks: MarkdownBlock[] = [];
  let paragraph: string[] = [];
  let table: string[][] | null = null;
  const closeParagraph = () => {
    if (paragraph.length) blocks.push({ type: "paragraph", text: paragraph.join(" ") });
    paragraph = [];
  };
  const closeTable = () => {
    if (table) blocks.push({ type: "table", rows: table });
    table = null;
  };
  for (const raw of text.replace(/\r/g, "").split("\n")) {
    const line = raw.trim();
    if (line.length >= 1 && line.startsWith("|") && line.endsWith("|")) {
      closeParagraph();
      if (TABLE_SEPARATOR.test(line)) continue;
      const inner = line.length > 1 ? line.slice(1, -1) : "";
      (table ??= []).push(inner.split("|").map((cell) => cell.trim()));
      continue;
    }
    closeTable();
    if (!line) {
      closeParagraph();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      closeParagraph();
      blocks.push({ type: "heading", level: heading[1].length as 1 | 2 | 3, text: heading[2] });
      continue;
    }
    if (RULE.test(line)) {
      closeParagraph();
      blocks.push({ type: "rule" });
      continue;
    }
    const bullet = BULLET.exec(line);
    if (bullet) {
      closeParagraph();
      blocks.push({ type: "item", text: bullet[1] });
      continue;
    }
    const numbered = NUMBERED.exec(line);
    if (numbered) {
      closeParagraph();
      blocks.push({ type: "item", text: numbered[2], number: Number(numbered[1]) });
      continue;
    }
    paragraph.push(line);
  }
  closeParagraph();
  closeTable();
  return blocks;
}

/** Markdown marks removed from a text about to be drawn: images, links, emphasis and code ticks. */
export function stripInlineMarkdown(text: string): string {
  return text
    .replace(/!\[[^\]]*\]\([^)]*\)/g, "")
    .replace(/\[([^\]]*)\]\(([^)]*)\)/g, "$1 ($2)")
    .replace(/\*\*(.+?)\*\*/g, "$1")
    .replace(/__(.+?)__/g, "$1")
    .replace(/\*(?!\s)(.+?)\*/g, "$1")
    .replace(/`([^`]*)`/g, "$1");
}
