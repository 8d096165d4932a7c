import { describe, expect, it } from "vitest";
import { CloudJobError, NOT_SIGNED_IN_TEXT } from "../../cloud";
import { readMusicSpec, midiNumber, notePitches, musicSeconds } from "./audio_spec";
import { buildAudio } from "./audio_builder";
import { decodeBase64Body, jsonSpec } from "./base64_body";
import { buildChatFile } from "./build_chat_file";
import { FileBuildError, fileFailureText } from "./errors";
import { fileFence } from "./file_card";
import { fileKind, fileKindIcon, fileKindLabel } from "./kinds";
import { parseMarkdownBlocks, stripInlineMarkdown } from "./markdown_blocks";
import { buildMidi } from "./midi";
import { speechBuffer, speechChunks } from "./speech";
import { synthSchedule } from "./synth";
import { encodeWav } from "./wav";
import { buildZip, zipEntries, zipEntryPath } from "./zip_builder";
import { renderCodeBlock } from "../view/markdown/code";

const bytesOf = async (file: Blob) => new Uint8Array(await file.arrayBuffer());
const codeOf = (promise: Promise<unknown>) => promise.then(() => "ok", (error: Error) => error.message);

describe("file kinds and cards", () => {
  it.each([
    ["report.PDF", "pdf", "PDF document", "📕"],
    ["site.htm", "htm", "HTM file", "🌐"],
    ["notes.txt", "txt", "TXT file", "📄"],
    ["README", "", "Text file", "📄"],
    ["clip.gif", "gif", "Animated GIF", "🎬"],
  ])("%s is kind %j, shown as %j with %s", (name, kind, label, icon) => {
    expect(fileKind(name)).toBe(kind);
    expect(fileKindLabel(kind)).toBe(label);
    expect(fileKindIcon(kind)).toBe(icon);
  });

  it("reads the file name from the info string or the first line, and leaves other code alone", () => {
    expect(fileFence("file: plan.xlsx", "a,b")).toEqual({ name: "plan.xlsx", body: "a,b" });
    expect(fileFence("csv", "file:data.csv\na,b\n1,2")).toEqual({ name: "data.csv", body: "a,b\n1,2" });
    expect(fileFence("file: noextension", "x")).toBeNull();
    expect(fileFence("js", "const file = 1;")).toBeNull();
  });

  it("renders a closed file block as a card with an escaped body and no code bar", () => {
    const html = renderCodeBlock("<b>hi</b>\n", "file: page.html", true);
    expect(html).toContain("md-file-card");
    expect(html).toContain("Web page");
    expect(html).toContain("&lt;b&gt;hi&lt;/b&gt;");
    expect(html).toContain(">Download</button>");
    expect(html).not.toContain("md-code-copy");
    expect(renderCodeBlock("x", "file: page.html", false)).toContain("md-code-copy");
  });

  it("puts the short code after the card's failure sentence", () => {
    expect(fileFailureText(new FileBuildError("b64"))).toBe("Could not make this file. b64");
  });
});

describe("markdown blocks", () => {
  it("reads headings, paragraphs, items, rules and tables", () => {
    const text = [
      "# Title",
      "first line",
      "second line",
      "",
      "- bullet",
      "• dot bullet",
      "12) twelfth",
      "3. third",
      "***",
      "| a | b |",
      "|:--|--:|",
      "| 1 | 2 |",
      "after table",
      "#### not a heading",
    ].join("\r\n");
    expect(parseMarkdownBlocks(text)).toEqual([
      { type: "heading", level: 1, text: "Title" },
      { type: "paragraph", text: "first line second line" },
      { type: "item", text: "bullet" },
      { type: "item", text: "dot bullet" },
      { type: "item", text: "twelfth", number: 12 },
      { type: "item", text: "third", number: 3 },
      { type: "rule" },
      { type: "table", rows: [["a", "b"], ["1", "2"]] },
      { type: "paragraph", text: "after table #### not a heading" },
    ]);
  });

  it.each([
    ["see ![logo](x.png) here", "see  here"],
    ["[docs](https://a.b/c)", "docs (https://a.b/c)"],
    ["**bold** and __strong__", "bold and strong"],
    ["*it* but 2 * 3 * 4", "it but 2 * 3 * 4"],
    ["run `npm test`", "run npm test"],
  ])("strips inline marks of %j", (input, output) => {
    expect(stripInlineMarkdown(input)).toBe(output);
  });
});

describe("buildChatFile dispatch", () => {
  const png = "iVBORw0KGgo=";

  it("writes markdown unchanged as utf-8 text", async () => {
    const file = await buildChatFile("notes.md", "# Hi\n");
    expect(file.type).toBe("text/plain;charset=utf-8");
    expect(await file.text()).toBe("# Hi\n");
  });

  it("puts a byte-order mark in front of csv", async () => {
    const file = await buildChatFile("t.csv", "a,b");
    expect(file.type).toBe("text/csv;charset=utf-8");
    expect([...(await bytesOf(file)).slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
  });

  it("decodes base64 bodies of binary kinds but keeps a text kind's body as text", async () => {
    const pngFile = await buildChatFile("dot.png", `data:image/png;base64,${png}`);
    expect([...(await bytesOf(pngFile)).slice(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    const unknown = await buildChatFile("blob.bin", `  BASE64:${png.slice(0, 4)}\n${png.slice(4)}`);
    expect(unknown.type).toBe("application/octet-stream");
    expect((await bytesOf(unknown)).length).toBe(8);
    const html = await buildChatFile("page.html", `base64:${png}`);
    expect(await html.text()).toBe(`base64:${png}`);
    expect(html.type).toBe("text/html;charset=utf-8");
  });

  it.each([
    ["bad base64", () => decodeBase64Body("base64:@@@@")],
    ["one letter too many", () => decodeBase64Body("QUJDR")],
  ])("fails %s with b64", (_case, decode) => {
    expect(decode).toThrow("b64");
  });

  it("accepts the url-safe letters for images and fails a bad JSON body with spec", async () => {
    expect(decodeBase64Body("-_-_", true)).toEqual(decodeBase64Body("+/+/"));
    expect(() => jsonSpec("{notes: [")).toThrow("spec");
    expect(await codeOf(buildChatFile("tune.mid", "not json"))).toBe("spec");
  });
});

describe("zip archives", () => {
  it.each([
    ["a\\b.txt", "a/b.txt"],
    ["///lead.txt", "lead.txt"],
    ["x/../y", null],
    ["x//y", null],
    ["", null],
    ["p".repeat(120), "p".repeat(120)],
    ["p".repeat(121), null],
  ])("path %j is stored as %j", (raw, stored) => {
    expect(zipEntryPath(raw)).toBe(stored);
  });

  it("keeps index.html first, skips blank files and stops at 60", () => {
    const files = Array.from({ length: 62 }, (_, index) => `=== f${index}.txt ===\nline ${index}`).join("\n");
    const entries = zipEntries(`\n\n<h1>home</h1>\n\n===== empty.txt =====\n  \n${files}`);
    expect(entries).toHaveLength(60);
    expect(entries[0]).toEqual({ path: "index.html", text: "<h1>home</h1>\n" });
    expect(entries[59].path).toBe("f58.txt");
  });

  it("writes DEFLATE entries and fails with empty when only separators remain", async () => {
    const zip = await bytesOf(await buildZip("=== a.txt ===\n" + "hello ".repeat(200)));
    expect(new DataView(zip.buffer).getUint16(8, true)).toBe(8);
    expect(await codeOf(buildZip("=== a.txt ===\n=== b.txt ===\n"))).toBe("empty");
  });
});

describe("music specs", () => {
  it.each([
    ["C4", 60],
    ["A4", 69],
    ["Bb3", 58],
    ["F#-1", 6],
    ["H9", null],
    ["R", null],
  ])("%s is MIDI %j", (name, number) => {
    expect(midiNumber(name)).toBe(number);
  });

  it("reads chords, rests, clamps and the tempo", () => {
    const music = readMusicSpec({ bpm: 500, notes: [["C4+E4+G4", 2], ["R", 0.01], ["H9", 40], "D4"] });
    expect(music.bpm).toBe(220);
    expect(music.tracks[0].notes).toEqual([
      { pitches: [60, 64, 67], beats: 2 },
      { pitches: [], beats: 0.05 },
      { pitches: [], beats: 16 },
      { pitches: [62], beats: 1 },
    ]);
    expect(readMusicSpec({ bpm: 3, notes: [] }).bpm).toBe(40);
    expect(readMusicSpec({ notes: [] }).bpm).toBe(100);
    expect(readMusicSpec({ tracks: Array(6).fill({ notes: ["C4"] }) }).tracks).toHaveLength(4);
  });

  it("writes MIDI at 128 ticks per beat with the clamped tempo and waits for rests", () => {
    const midi = buildMidi(readMusicSpec({ bpm: 500, notes: [["R", 1], ["C4", 0.5]] }));
    const view = new DataView(midi.buffer);
    expect(new TextDecoder().decode(midi.slice(0, 4))).toBe("MThd");
    expect(view.getUint16(12)).toBe(128);
    const tempo = (midi[26] << 16) | (midi[27] << 8) | midi[28];
    expect(Math.round(60_000_000 / tempo)).toBe(220);
    // The rest of one beat (128 ticks) before the note, then 64 ticks of C4.
    expect([...midi.slice(29, 37)]).toEqual([0x81, 0x00, 0x90, 60, 100, 0x40, 0x80, 60]);
  });

  it("schedules tones with their peaks and lasts the longest track plus a second", () => {
    const music = readMusicSpec({ bpm: 120, tracks: [{ notes: [["C4+E4", 2]] }, { notes: [["A4", 1]], wave: "sine" }, { notes: [] }] });
    const tones = synthSchedule(music);
    expect(tones.map((tone) => [tone.wave, Math.round(tone.frequency), tone.end, +tone.peak.toFixed(4)])).toEqual([
      ["triangle", 262, 1, 0.1048],
      ["triangle", 330, 1, 0.1048],
      ["sine", 440, 0.5, 0.1048],
    ]);
    expect(musicSeconds(music)).toBe(2);
    expect(musicSeconds(readMusicSpec({ bpm: 40, notes: Array(800).fill(["C4", 16]) }))).toBe(240);
  });
});

describe("WAV", () => {
  it("writes the 44-byte header and clamps samples", () => {
    const wav = encodeWav([Float32Array.from([-2, -1, 0, 1, 0.5])], 44100);
    const view = new DataView(wav.buffer);
    const text = (from: number, to: number) => new TextDecoder().decode(wav.slice(from, to));
    expect([text(0, 4), text(8, 16), text(36, 40)]).toEqual(["RIFF", "WAVEfmt ", "data"]);
    expect([view.getUint32(4, true), view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([46, 16, 1, 1]);
    expect([view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true), view.getUint32(40, true)]).toEqual([44100, 88200, 2, 16, 10]);
    expect([0, 1, 2, 3, 4].map((index) => view.getInt16(44 + index * 2, true))).toEqual([-32768, -32768, 0, 32767, 16383]);
  });

  it("closes the speech context also when speech fails", async () => {
    let closed = false;
    const context = { close: async () => void (closed = true) } as unknown as AudioContext;
    const failing = async () => {
      throw new FileBuildError("speech");
    };
    expect(await codeOf(buildAudio("wav", JSON.stringify({ speech: "Hi." }), { openContext: () => context, speechBuffer: failing }))).toBe("speech");
    expect(closed).toBe(true);
  });
});

describe("speech", () => {
  it("collapses, cuts and packs sentences into chunks", () => {
    expect(() => speechChunks("  \n ")).toThrow("empty");
    const sentence = "x".repeat(200) + ".";
    expect(speechChunks(`${sentence}  ${sentence}\n${sentence}`).map((chunk) => chunk.length)).toEqual([403, 201]);
    expect(speechChunks("y".repeat(3000)).map((chunk) => chunk.length)).toEqual([440]);
    expect(speechChunks("¿Qué? ¡Sí! Bien.")).toEqual(["¿Qué? ¡Sí! Bien."]);
  });

  it.each([
    ["a refusal for the limit", new CloudJobError("too many", { status: 429, code: "speech_limit" }), "speechlimit"],
    ["another refusal", new CloudJobError("bad", { status: 500 }), "speech"],
    ["a transport failure", new TypeError("socket"), "speech"],
    ["the client's own error", new CloudJobError(NOT_SIGNED_IN_TEXT, { status: 401 }), NOT_SIGNED_IN_TEXT],
  ])("answers %s with %j", async (_case, error, message) => {
    const context = {} as BaseAudioContext;
    expect(await codeOf(speechBuffer("Hello there.", context, async () => Promise.reject(error)))).toBe(message);
  });

  it("joins the pieces' first channels at the first piece's rate", async () => {
    const piece = (rate: number, samples: number[]) => ({ sampleRate: rate, length: samples.length, getChannelData: () => Float32Array.from(samples) });
    const pieces = [piece(24000, [0.1, 0.2]), piece(16000, [0.3])];
    const context = {
      decodeAudioData: async () => pieces.shift(),
      createBuffer: (_channels: number, length: number, rate: number) => {
        const data = new Float32Array(length);
        return { sampleRate: rate, length, getChannelData: () => data };
      },
    } as unknown as BaseAudioContext;
    const sent: string[] = [];
    const text = `${"a".repeat(300)}. ${"b".repeat(300)}.`;
    const joined = await speechBuffer(text, context, async (chunk) => {
      sent.push(chunk);
      return new ArrayBuffer(1);
    });
    expect(sent).toHaveLength(2);
    expect(joined.sampleRate).toBe(24000);
    expect([...joined.getChannelData(0)].map((value) => +value.toFixed(1))).toEqual([0.1, 0.2, 0.3]);
  });
});
