// The reading of a workbook text: "## name" lines cut it into sheets, each
// sheet is delimited rows, and each cell is a number or text.

export interface SheetText {
  name: string;
  text: string;
}

export type Cell = string | number;

const SHEET_LINE = /^##\s+(.*)$/;
export const SHEET_NAME_MAX = 31;
export const DEFAULT_SHEET = "Sheet1";

export function splitSheets(text: string): SheetText[] {
  const sheets: SheetText[] = [];
  let name: string | null = null;
  let lines: string[] = [];
  const close = () => {
    const body = lines.join("\n");
    if (name === null) {
      if (body.trim()) sheets.push({ name: DEFAULT_SHEET, text: body });
    } else {
      sheets.push({ name: name.slice(0, SHEET_NAME_MAX) || DEFAULT_SHEET, text: body });
    }
  };
  for (const line of text.replace(/\r/g, "").split("\n")) {
    const match = SHEET_LINE.exec(line);
    if (match) {
      close();
      name = match[1].trim();
      lines = [];
    } else {
      lines.push(line);
    }
  }
  close();
  return sheets.length ? sheets : [{ name: DEFAULT_SHEET, text: "" }];
}

export function chooseDelimiter(text: string): string {
  const first = text.replace(/^\n+/, "").split("\n", 1)[0] ?? "";
  const count = (delimiter: string) => first.split(delimiter).length;
  if (count("\t") > count(",")) return "\t";
  if (count(";") > count(",")) return ";";
  return ",";
}

/** Delimited rows with double-quoted fields ("" inside for one quote); rows of one empty field are dropped. */
export function parseDelimited(text: string, delimiter: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  const endRow = () => {
    row.push(field);
    if (!(row.length === 1 && row[0] === "")) rows.push(row);
    row = [];
    field = "";
  };
  for (let index = 0; index < text.length; index++) {
    const char = text[index];
    if (quoted) {
      if (char === '"' && text[index + 1] === '"') {
        field += '"';
        index++;
      } else if (char === '"') {
        quoted = false;
      } else {
        field += char;
      }
    } else if (char === '"') {
      quoted = true;
    } else if (char === delimiter) {
      row.push(field);
      field = "";
    } else if (char === "\n") {
      endRow();
    } else if (char === "\r" && text[index + 1] === "\n") {
      continue;
    } else {
      field += char;
    }
  }
  if (field || row.length) endRow();
  return rows;
}

const NUMBER = /^-?(\d+)(?:\.(\d+))?$/;
const MAX_DIGITS = 15;

/**
 * A number only when it reads back the same: no leading zero on the integer
 * part (postal codes, "00123") and at most 15 digits (long ids). Everything
 * else, formulas included, is text.
 */
export function cellValue(text: string): Cell {
  const match = NUMBER.exec(text);
  if (!match) return text;
  const [, whole, fraction = ""] = match;
  if (whole.length > 1 && whole.startsWith("0")) return text;
  if (whole.length + fraction.length > MAX_DIGITS) return text;
  return Number(text);
}

export function sheetRows(text: string): Cell[][] {
  return parseDelimited(text, chooseDelimiter(text)).map((row) => row.map(cellValue));
}
