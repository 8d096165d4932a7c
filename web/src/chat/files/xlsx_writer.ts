// A plain XLSX workbook (inline strings and numbers, no styles), packed with
// the zip writer the archives use.
import type { Cell } from "./workbook_rows";

export interface Sheet {
  name: string;
  rows: Cell[][];
}

const MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const PACKAGE_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
const FORBIDDEN_NAME = /[*?:\\/[\]]/;

function xml(text: string): string {
  return text
    // Characters XML cannot carry at all.
    .replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g, "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

export function columnName(index: number): string {
  let name = "";
  for (let rest = index + 1; rest > 0; rest = Math.floor((rest - 1) / 26)) {
    name = String.fromCharCode(65 + ((rest - 1) % 26)) + name;
  }
  return name;
}

/** The writer's own refusals: names Excel would not open. */
export function checkSheetNames(sheets: readonly Sheet[]): void {
  const seen = new Set<string>();
  for (const sheet of sheets) {
    if (FORBIDDEN_NAME.test(sheet.name)) {
      throw new Error(`The sheet name “${sheet.name}” cannot contain any of * ? : \\ / [ ].`);
    }
    const key = sheet.name.toLowerCase();
    if (seen.has(key)) throw new Error(`Two sheets are named “${sheet.name}”; each sheet needs a name of its own.`);
    seen.add(key);
  }
}

function sheetXml(rows: Cell[][]): string {
  const body = rows
    .map((row, rowIndex) => {
      const cells = row.map((cell, columnIndex) => {
        const ref = `${columnName(columnIndex)}${rowIndex + 1}`;
        return typeof cell === "number"
          ? `<c r="${ref}"><v>${cell}</v></c>`
          : `<c r="${ref}" t="inlineStr"><is><t xml:space="preserve">${xml(cell)}</t></is></c>`;
      });
      return `<row r="${rowIndex + 1}">${cells.join("")}</row>`;
    })
    .join("");
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="${MAIN}"><sheetData>${body}</sheetData></worksheet>`;
}

export async function writeXlsx(sheets: readonly Sheet[]): Promise<Blob> {
  checkSheetNames(sheets);
  const { default: JSZip } = await import("jszip");
  const zip = new JSZip();
  const numbered = sheets.map((sheet, index) => ({ ...sheet, id: index + 1 }));
  zip.file(
    "[Content_Types].xml",
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">` +
      `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>` +
      `<Default Extension="xml" ContentType="application/xml"/>` +
      `<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>` +
      numbered
        .map((sheet) => `<Override PartName="/xl/worksheets/sheet${sheet.id}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`)
        .join("") +
      `</Types>`,
  );
  zip.file(
    "_rels/.rels",
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="${PACKAGE_REL}">` +
      `<Relationship Id="rId1" Type="${REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>`,
  );
  zip.file(
    "xl/workbook.xml",
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="${MAIN}" xmlns:r="${REL}"><sheets>` +
      numbered.map((sheet) => `<sheet name="${xml(sheet.name)}" sheetId="${sheet.id}" r:id="rId${sheet.id}"/>`).join("") +
      `</sheets></workbook>`,
  );
  zip.file(
    "xl/_rels/workbook.xml.rels",
    `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="${PACKAGE_REL}">` +
      numbered.map((sheet) => `<Relationship Id="rId${sheet.id}" Type="${REL}/worksheet" Target="worksheets/sheet${sheet.id}.xml"/>`).join("") +
      `</Relationships>`,
  );
  for (const sheet of numbered) zip.file(`xl/worksheets/sheet${sheet.id}.xml`, sheetXml(sheet.rows));
  return zip.generateAsync({
    type: "blob",
    compression: "DEFLATE",
    mimeType: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  });
}
