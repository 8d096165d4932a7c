import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { buildChatFile } from "./build_chat_file";
import { cellValue, chooseDelimiter, parseDelimited, splitSheets } from "./workbook_rows";
import { columnName } from "./xlsx_writer";

const folder = mkdtempSync(join(tmpdir(), "velto-xlsx-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

/** The workbook as Debian's openpyxl reads it: sheet name → rows of typed values. */
async function openWithOpenpyxl(file: File): Promise<Record<string, unknown[][]>> {
  const path = join(folder, `${Math.random().toString(36).slice(2)}.xlsx`);
  writeFileSync(path, new Uint8Array(await file.arrayBuffer()));
  const script = [
    "import json, sys, openpyxl",
    "book = openpyxl.load_workbook(sys.argv[1])",
    "print(json.dumps({s.title: [[c.value for c in row] for row in s.iter_rows()] for s in book.worksheets}))",
  ].join("\n");
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", script, path], { encoding: "utf8" }));
}

describe("workbook text", () => {
  it("cuts sheets at ## lines, names the first part Sheet1 only when it has content", () => {
    expect(splitSheets("a,b\n## Costs 2026\nx;y").map((sheet) => sheet.name)).toEqual(["Sheet1", "Costs 2026"]);
    expect(splitSheets("\n\n## " + "n".repeat(40) + "\n1").map((sheet) => sheet.name)).toEqual(["n".repeat(31)]);
    expect(splitSheets("##notaname\n1")[0]).toEqual({ name: "Sheet1", text: "##notaname\n1" });
    expect(splitSheets("")).toEqual([{ name: "Sheet1", text: "" }]);
  });

  it.each([
    ["a,b,c", ","],
    ["a\tb\tc,d", "\t"],
    ["a;b;c", ";"],
    ["a;b,c", ","],
  ])("reads %j with delimiter %j", (line, delimiter) => {
    expect(chooseDelimiter(`\n${line}\n1`)).toBe(delimiter);
  });

  it("reads quoted fields, CR LF rows and drops rows of one empty field", () => {
    expect(parseDelimited('name,quote\r\n"Smith, J","He said ""hi"""\n\n"multi\nline",x\n', ",")).toEqual([
      ["name", "quote"],
      ["Smith, J", 'He said "hi"'],
      ["multi\nline", "x"],
    ]);
  });

  it.each([
    ["-12.5", -12.5],
    ["0", 0],
    ["0.25", 0.25],
    ["00123", "00123"],
    ["1234567890123456", "1234567890123456"],
    ["123456789012345", 123456789012345],
    ["=SUM(A1:A2)", "=SUM(A1:A2)"],
    ["1e5", "1e5"],
    ["12.", "12."],
  ])("cell %j is stored as %j", (text, value) => {
    expect(cellValue(text)).toBe(value);
  });

  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "AA"],
    [701, "ZZ"],
    [702, "AAA"],
  ])("column %i is %s", (index, name) => {
    expect(columnName(index)).toBe(name);
  });
});

describe("xlsx files read back by openpyxl", () => {
  it("keeps the sheets, splits each part by its own delimiter and keeps text cells as text", async () => {
    const text = "item,count,zip\nPens,-12.5,00123\nTotal,=SUM(B2:B2),1234567890123456\n## Notes & more\nwho;what\nAnn;<ok>";
    const file = await buildChatFile("plan.xlsx", text);
    expect(file.type).toBe("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    expect(await openWithOpenpyxl(file)).toEqual({
      Sheet1: [
        ["item", "count", "zip"],
        ["Pens", -12.5, "00123"],
        ["Total", "=SUM(B2:B2)", "1234567890123456"],
      ],
      "Notes & more": [
        ["who", "what"],
        ["Ann", "<ok>"],
      ],
    });
  });

  it("gives an empty Sheet1 to an empty text and refuses two sheets of one name", async () => {
    expect(await openWithOpenpyxl(await buildChatFile("empty.xls", ""))).toEqual({ Sheet1: [] });
    await expect(buildChatFile("twice.xlsx", "## Data\n1\n## data\n2")).rejects.toThrow("Two sheets are named “data”; each sheet needs a name of its own.");
  });
});
