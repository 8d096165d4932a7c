import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { attachmentsForStorage, binaryWarning, limitFiles, messageWithFiles, readChatFile, safeFileName, type FileAttachment } from "./chat_files";
import { kindOfBytes } from "./file_kind";
import { hexDump, partialSentence, readableStrings, summarizeBytes, textOfSummary } from "./file_summary";
import { candidateName, copyIntoWorkspace, failedCopyText } from "./workspace_copy";

const enc = (text: string) => new TextEncoder().encode(text);
function at(offset: number, bytes: number[] | string, size = offset + 600): Uint8Array {
  const out = new Uint8Array(size);
  out.set(typeof bytes === "string" ? enc(bytes) : bytes, offset);
  return out;
}

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
  resetBridgeForTests();
  vi.restoreAllMocks();
});

describe("file kinds", () => {
  it.each([
    { name: "disc.iso", bytes: at(32769, "CD001"), label: "ISO 9660 disc image" },
    { name: "a.tar", bytes: at(257, "ustar"), label: "tar archive" },
    { name: "notes.txt", bytes: enc("MZ is just how this note starts"), label: "Text file (.txt)" },
    { name: "prog.exe", bytes: at(0, [0x4d, 0x5a, 0x90, 0x00]), label: "Windows executable (PE)" },
    { name: "data.bin", bytes: enc("plain words\n"), label: "Text file (.bin)" },
    { name: "Report.DOCX", bytes: at(0, [0x50, 0x4b, 0x03, 0x04]), label: "Word document (.docx)" },
    { name: "x.zip", bytes: at(0, [0x50, 0x4b, 0x03, 0x04]), label: "ZIP archive" },
    { name: "A.class", bytes: at(0, [0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 45]), label: "Java class file" },
    { name: "fat", bytes: at(0, [0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 44]), label: "Mach-O universal binary" },
    { name: "s.wav", bytes: at(0, "RIFF\0\0\0\0WAVE"), label: "WAV audio" },
    { name: "game.sfc", bytes: at(0, [0, 1, 2, 0xff]), label: "SNES ROM" },
    { name: "blob", bytes: at(0, [0, 1, 2, 0xff]), label: "Binary file" },
    { name: "cut.txt", bytes: new Uint8Array([0x68, 0x69, 0xe2, 0x82]), label: "Text file (.txt)" },
  ])("$name → $label", ({ name, bytes, label }) => expect(kindOfBytes(bytes, name).label).toBe(label));
});

describe("summaries", () => {
  it("hex dump lines are padded and show printable bytes", () => {
    const lines = hexDump(new Uint8Array([...enc("ABCDEFGHIJKLMNOP"), 0x00, 0x41])).split("\n");
    expect(lines[0]).toBe("00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  |ABCDEFGHIJKLMNOP|");
    expect(lines[1]).toBe(`00000010  00 41${" ".repeat(18)}  ${" ".repeat(23)}  |.A              |`);
  });

  it("strings: at least 5 characters, cut at 120, 3,000 in all", () => {
    const bytes = new Uint8Array([...enc("abcd"), 0, ...enc("abcde"), 0, ...enc("x".repeat(200))]);
    expect(readableStrings(bytes)).toEqual({ strings: ["abcde", "x".repeat(120)], complete: true });
    const many = new Uint8Array(Array.from({ length: 40 }, () => [...enc("y".repeat(100)), 0]).flat());
    const result = readableStrings(many);
    expect(result.complete).toBe(false);
    expect(result.strings.join("").length).toBe(3000);
  });

  it.each([
    { reason: "context" as const, part: "does not fit into your context window" },
    { reason: "send-limit" as const, part: "send limit set for this model" },
    { reason: "setting" as const, part: "the user set a limit" },
    { reason: "size" as const, part: "longer than the chat can hold" },
  ])("partial sentence for $reason", ({ reason, part }) => {
    expect(partialSentence(0, 12000, reason)).toBe(
      `None of the 12,000 characters of this file could be included, because ${partialSentence(0, 1, reason).split("because ")[1].split(". Tell")[0]}. Tell the user that you cannot see the text.`,
    );
    expect(partialSentence(0, 1, reason)).toContain(part);
    expect(partialSentence(1500, undefined, reason, "txt")).toMatch(/^Only the first 1,500 characters of this file are included, because .*\ntxt$/s);
  });

  it("a partly read text is cut and recoverable; binary summaries list strings", () => {
    const text = summarizeBytes(enc("hello world"), "a.log", 40 * 1024 * 1024);
    expect(text.summary.startsWith("Only the first 11 characters")).toBe(true);
    expect(textOfSummary(text.summary)).toBe("hello world");
    const whole = summarizeBytes(enc("hi"), "a.txt", 2);
    expect(whole).toMatchObject({ summary: "The whole text of the file:\nhi", textChars: 2 });
    expect(textOfSummary(whole.summary)).toBe("hi");
    const binary = summarizeBytes(new Uint8Array([0x7f, 0x45, 0x4c, 0x46, 0, ...enc("libc.so.6"), 0]), "a.out", 15);
    expect(binary.binary).toBe(true);
    expect(binary.summary).toContain("Hex dump of the first 15 bytes:\n00000000  7f 45 4c 46");
    expect(binary.summary).toContain("Readable strings found in the file:\nlibc.so.6");
    expect(textOfSummary(binary.summary)).toBeNull();
    expect(summarizeBytes(new Uint8Array(), "e", 0)).toEqual({ kind: "Empty file", summary: "The file is empty." });
  });
});

describe("files in messages", () => {
  it.each([
    ["report.pdf", "report.pdf"],
    ["dir/a\u0001b [1].txt", "a b _1_.txt"],
    ["   ", "file"],
    ["x".repeat(130), `${"x".repeat(117)}...`],
  ])("safe name %j → %j", (name, safe) => expect(safeFileName(name)).toBe(safe));

  it("reads and hashes a file; too large files are refused with the formatted size", async () => {
    const { attachment } = await readChatFile(new File(["abc"], "a.txt"));
    expect(attachment).toMatchObject({
      name: "a.txt",
      size: 3,
      kind: "Text file (.txt)",
      sha256: "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    });
    const huge = new File(["x"], "big.iso");
    Object.defineProperty(huge, "size", { value: 268_435_457 });
    await expect(readChatFile(huge)).rejects.toThrow('"big.iso" is too large. You can attach files up to 256.0 MB.');
  });

  const text: FileAttachment = { name: "a.txt", size: 2, kind: "Text file (.txt)", sha256: "h1", summary: "The whole text of the file:\nhi" };
  const binary: FileAttachment = { name: "b.bin", size: 2048, kind: "Binary file (.bin)", sha256: "h2", summary: "S", binary: true };

  it("blocks, display content and the binary warning", () => {
    const message = messageWithFiles("Look", [text, { ...binary, workspacePath: "b.bin" }], "workspace");
    expect(message.displayContent).toBe("Look");
    expect(message.content).toBe(
      [
        "Look",
        "",
        "[Attached file: a.txt]\nType: Text file (.txt)\nSize: 2 B (2 bytes)\nSHA-256: h1\nThe file could not be copied into your working folder. Only this summary is available.\n\nThe whole text of the file:\nhi\n[End of attached file: a.txt]",
        "",
        "[Attached file: b.bin]\nType: Binary file (.bin)\nSize: 2.0 KB (2048 bytes)\nSHA-256: h2\nPath in your working folder: b.bin\nThis is a binary file, so its bytes are not shown here. Inspect it with your file and shell tools on that path, for example a hex dump or a short Python script. Do not run the file or open it as a program unless the user asks you to.\n[End of attached file: b.bin]",
      ].join("\n"),
    );
    expect(messageWithFiles("", [binary], "chat").displayContent).toBe("(file)");
    expect(messageWithFiles("", [binary], "chat").content).toContain("tell them to turn on Agent mode or use Code");
    expect(attachmentsForStorage([{ ...binary, workspacePath: "x" }])[0]).not.toHaveProperty("workspacePath");
    expect(binaryWarning([text])).toBeNull();
    expect(binaryWarning([binary])).toBe(
      'Models cannot read binary files. "b.bin" (Binary file (.bin), 2.0 KB) reaches the model as a short summary only. To let it work on the file itself, turn on Agent mode or use Code: the file is then put into the working folder, where the model\'s tools can open it.',
    );
    expect(binaryWarning([binary, binary])).toContain("reach the model as short summaries only.");
    expect(limitFiles([1, 2, 3, 4])).toEqual({ files: [1, 2, 3], notice: "You can attach up to 3 files per message." });
  });

  it("copies: taken names move on, 51 taken names fail, other errors give the failed-copy text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const taken = new Set(["a.txt", "a (1).txt"]);
    shell = installFakeShell({
      fs_write_bytes: ({ path }) => {
        if ((path as string).startsWith("full")) return Promise.reject("Destination already exists.");
        if ((path as string).startsWith("denied")) return Promise.reject("Permission denied");
        if (taken.has(path as string)) return Promise.reject(`${path} already exists`);
        return { ok: true };
      },
    });
    const item = (name: string) => ({ attachment: { ...text, name }, file: new Blob(["hi"]) });
    const result = await copyIntoWorkspace([item("a.txt"), item("full.txt"), item("denied.txt")], { chatId: "c1" });
    expect(result.files.map((f) => f.workspacePath)).toEqual(["a (2).txt", undefined, undefined]);
    expect(result.failed).toEqual(["full.txt", "denied.txt"]);
    const writes = shell.calls.filter((c) => c.cmd === "fs_write_bytes");
    const tried = writes.map((c) => c.args.path as string);
    expect(tried.filter((p) => p.startsWith("full"))).toHaveLength(51);
    expect(tried.filter((p) => p.startsWith("denied"))).toEqual(["denied.txt"]);
    expect(writes[2].args).toMatchObject({ path: "a (2).txt", base64: "aGk=", offset: 0, last: true, chatId: "c1" });
    expect(failedCopyText(result.failed)).toBe(
      '"full.txt", "denied.txt" could not be copied into the working folder. The model only gets a summary of it.',
    );
    expect(candidateName("archive.tar.gz", 3)).toBe("archive.tar (3).gz");
  });
});
