import { describe, expect, it } from "vitest";
import {
  MAX_ENTRIES,
  addToHistory,
  appendEntries,
  endLine,
  folderChangeCommand,
  folderFromOutput,
  outputEntries,
  parseFolderChange,
  promptOf,
  stripEscapes,
} from "./line_terminal_logic";

describe("folder changes", () => {
  it.each([
    ["cd src", "src"],
    ["cd", null],
    ["cd ~", null],
    ["CD /d D:\\work", "D:\\work"],
    ["chdir 'my folder'", "my folder"],
    ['Set-Location "C:\\a;b"', "C:\\a;b"],
    ["sl ..", ".."],
    ["cd \"it's\"", "it's"],
    ["cd it's", "it's"],
    ["cd 'a b'/c", "a b/c"],
  ])("%s changes to %j", (command, path) => {
    expect(parseFolderChange(command)).toEqual({ path });
  });

  it.each(["cd x; ls", "cd x && make", "cd x | cat", "cd x > out", "cdx", "echo cd x", "ls"])(
    "%s is a plain command",
    (command) => {
      expect(parseFolderChange(command)).toBeNull();
    },
  );

  it.each([
    [{ path: "it's" }, false, "cd 'it'\\''s' && pwd"],
    [{ path: null }, false, "cd ~ && pwd"],
    [{ path: "it's" }, true, "Set-Location -LiteralPath 'it''s'; (Get-Location).Path"],
    [{ path: null }, true, "Set-Location ~; (Get-Location).Path"],
  ])("%j on Windows=%s runs %s", (change, windows, command) => {
    expect(folderChangeCommand(change, windows)).toBe(command);
  });

  it("takes the last printed line as the folder", () => {
    expect(folderFromOutput("\x1b[0mnoise\n/home/u/it's\n\n")).toBe("/home/u/it's");
    expect(folderFromOutput("")).toBeNull();
  });
});

describe("output", () => {
  it.each([
    ["\x1b[31mred\x1b[0m", "red"],
    ["\x1b]0;title\x07text", "text"],
    ["a\x1b[2Kb", "ab"],
    ["plain", "plain"],
  ])("removes escapes from %j", (raw, clean) => {
    expect(stripEscapes(raw)).toBe(clean);
  });

  it("splits lines and trims their ends", () => {
    expect(outputEntries("one  \r\ntwo\n\n", "out")).toEqual([
      { kind: "out", text: "one" },
      { kind: "out", text: "two" },
    ]);
  });

  it.each([
    [{ cancelled: true }, "Stopped."],
    [{ timedOut: true }, "Timed out after 10 minutes."],
    [{ exitCode: 2 }, "Exit code 2 in 1.3s"],
    [{}, "Exit code ? in 1.3s"],
  ])("ends %j with %s", (answer, text) => {
    expect(endLine(answer, 1.25)).toBe(text);
  });

  it("keeps the last 1500 entries", () => {
    const many = Array.from({ length: MAX_ENTRIES + 10 }, (_, i) => ({ kind: "out" as const, text: String(i) }));
    const kept = appendEntries([], many);
    expect(kept).toHaveLength(MAX_ENTRIES);
    expect(kept[0].text).toBe("10");
  });

  it("keeps 100 distinct commands, newest first", () => {
    let history: string[] = [];
    for (let i = 0; i < 120; i++) history = addToHistory(history, `c${i}`);
    history = addToHistory(history, "c119");
    history = addToHistory(history, "c50");
    expect(history).toHaveLength(100);
    expect(history.slice(0, 3)).toEqual(["c50", "c119", "c118"]);
    expect(new Set(history).size).toBe(100);
  });

  it.each([
    ["/home/u/project", "project >"],
    [null, "~ >"],
    ["C:\\work\\app", "app >"],
  ])("prompt for %j", (folder, prompt) => {
    expect(promptOf(folder)).toBe(prompt);
  });
});
