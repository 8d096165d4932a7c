// xlsx (and xls, which is written as xlsx) from delimited text.
import { sheetRows, splitSheets } from "./workbook_rows";
import { writeXlsx } from "./xlsx_writer";

export async function buildWorkbook(text: string): Promise<Blob> {
  return writeXlsx(splitSheets(text).map((sheet) => ({ name: sheet.name, rows: sheetRows(sheet.text) })));
}
