// An answer as a Word document: heading styles, spaced paragraphs, numbered
// and bullet items, rules as bordered paragraphs and tables with a shaded
// header row. "**…**" spans become bold runs.
import {
  BorderStyle,
  Document,
  HeadingLevel,
  Packer,
  Paragraph,
  ShadingType,
  Table,
  TableCell,
  TableRow,
  TextRun,
  WidthType,
} from "docx";
import { parseMarkdownBlocks, stripInlineMarkdown, type MarkdownBlock } from "./markdown_blocks";

const HEADINGS = { 1: HeadingLevel.HEADING_1, 2: HeadingLevel.HEADING_2, 3: HeadingLevel.HEADING_3 } as const;
const AFTER = 140;
const HEADER_FILL = "ECEEF1";

/** The runs of a text: bold where it was between double stars, the other marks removed. */
export function boldRuns(text: string, allBold = false): TextRun[] {
  return text
    .split(/\*\*(.+?)\*\*/g)
    .map((part, index) => ({ text: stripInlineMarkdown(part), bold: allBold || index % 2 === 1 }))
    .filter((part) => part.text)
    .map((part) => new TextRun(part));
}

function table(rows: string[][]): Table {
  const columns = Math.max(...rows.map((row) => row.length));
  return new Table({
    width: { size: 100, type: WidthType.PERCENTAGE },
    rows: rows.map((row, index) => {
      const header = index === 0;
      return new TableRow({
        tableHeader: header,
        children: Array.from({ length: columns }, (_, column) =>
          new TableCell({
            shading: header ? { type: ShadingType.CLEAR, color: "auto", fill: HEADER_FILL } : undefined,
            children: [new Paragraph({ children: boldRuns(row[column] ?? "", header) })],
          }),
        ),
      });
    }),
  });
}

function blockElement(block: MarkdownBlock): Paragraph | Table {
  switch (block.type) {
    case "heading":
      return new Paragraph({ heading: HEADINGS[block.level], children: boldRuns(block.text) });
    case "paragraph":
      return new Paragraph({ spacing: { after: AFTER }, children: boldRuns(block.text) });
    case "item":
      return block.number === undefined
        ? new Paragraph({ bullet: { level: 0 }, children: boldRuns(block.text) })
        : new Paragraph({ indent: { left: 360 }, children: [new TextRun(`${block.number}.  `), ...boldRuns(block.text)] });
    case "rule":
      return new Paragraph({ border: { bottom: { style: BorderStyle.SINGLE, color: "BBBBBB", size: 6, space: 1 } } });
    case "table":
      return table(block.rows);
  }
}

export async function buildDocx(text: string): Promise<Blob> {
  const children = parseMarkdownBlocks(text).map(blockElement);
  if (!children.length) children.push(new Paragraph({}));
  const doc = new Document({ creator: "Velto AI", sections: [{ children }] });
  const bytes = await Packer.toArrayBuffer(doc);
  return new Blob([bytes], { type: "application/vnd.openxmlformats-officedocument.wordprocessingml.document" });
}
