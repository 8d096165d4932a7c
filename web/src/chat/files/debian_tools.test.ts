// Built files read back by Debian's own tools: mido for MIDI, Python's wave
// module for WAV, unzip and zipinfo for archives and decks, poppler for PDF,
// python3-docx for Word files, zbarimg for QR codes and ffprobe for MP3 and GIF.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { buildChatFile } from "./build_chat_file";
import { PDF_FONT_FILES, PDF_FONT_SOURCE_DIR } from "../../build/pdf_fonts";
import { encodeGif } from "./gif_writer";
import { encodeMp3 } from "./mp3";
import { buildPdf } from "./pdf_builder";
import { qrPicture } from "./qr_code";
import { encodeWav } from "./wav";

const folder = mkdtempSync(join(tmpdir(), "velto-files-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

async function saved(file: File | Uint8Array, name: string): Promise<string> {
  const path = join(folder, name);
  writeFileSync(path, file instanceof Uint8Array ? file : new Uint8Array(await file.arrayBuffer()));
  return path;
}

const python = (script: string, path: string) => execFileSync("/usr/bin/python3", ["-c", script, path], { encoding: "utf8" });

describe("files checked with Debian's tools", () => {
  it("MIDI: the clamped tempo, 128 ticks per beat and the note numbers", async () => {
    const spec = { bpm: 500, tracks: [{ notes: [["C4", 1], ["R", 1], ["Bb3+D4", 0.5]] }, { notes: [["A4", 2]] }] };
    const path = await saved(await buildChatFile("tune.mid", JSON.stringify(spec)), "tune.mid");
    const script = [
      "import json, sys, mido",
      "m = mido.MidiFile(sys.argv[1])",
      "tempo = [x.tempo for t in m.tracks for x in t if x.type == 'set_tempo'][0]",
      "notes = [[x.note for x in t if x.type == 'note_on'] for t in m.tracks]",
      "print(json.dumps({'ticks': m.ticks_per_beat, 'bpm': round(mido.tempo2bpm(tempo)), 'notes': notes, 'type': m.type}))",
    ].join("\n");
    expect(JSON.parse(python(script, path))).toEqual({ ticks: 128, bpm: 220, notes: [[60, 58, 62], [69]], type: 1 });
  });

  it("WAV: the header Python's wave module reads", async () => {
    const path = await saved(encodeWav([new Float32Array(44100), new Float32Array(44100)], 44100), "tone.wav");
    const script = "import json, sys, wave\nw = wave.open(sys.argv[1])\nprint(json.dumps([w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()]))";
    expect(JSON.parse(python(script, path))).toEqual([2, 2, 44100, 44100]);
  });

  it("zip: the files kept, deflated, without the climbing and the too long path", async () => {
    const long = "d/" + "p".repeat(119);
    const text = `<h1>Home</h1>\n=== css/site.css ===\nbody { margin: 0 }\n=== ../evil.sh ===\nrm -rf /\n=== ${long} ===\nx\n`;
    const path = await saved(await buildChatFile("site.zip", text), "site.zip");
    const listing = execFileSync("zipinfo", ["-1", path], { encoding: "utf8" }).trim().split("\n");
    expect(listing).toEqual(["index.html", "css/site.css"]);
    const verbose = execFileSync("zipinfo", ["-v", path], { encoding: "utf8" });
    expect(verbose.match(/compression method:\s+deflated/g)).toHaveLength(2);
    expect(execFileSync("unzip", ["-p", path, "index.html"], { encoding: "utf8" })).toBe("<h1>Home</h1>\n");
  });

  it("PDF: headings, table cells, the footer on every page, the page count and the title", async () => {
    const rows = Array.from({ length: 60 }, (_, index) => `- point number ${index + 1}`).join("\n");
    const text = `# Quarterly “Report”\n\nIntro with **bold** words — and a [link](https://example.test).\n\n## Costs\n\n| Item | Price |\n|---|---|\n| Tea | 3 € |\n\n${rows}\n\n---\n\n1. last numbered`;
    const path = await saved(await buildChatFile("report.pdf", text), "report.pdf");
    const info = execFileSync("pdfinfo", [path], { encoding: "utf8" });
    expect(info).toMatch(/^Title:\s+Quarterly "Report"$/m);
    expect(info).toMatch(/^Pages:\s+2$/m);
    expect(info).toMatch(/^Page size:\s+595\.28 x 841\.89 pts \(A4\)/m);
    const words = execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" }).replace(/[ \t]+/g, " ");
    for (const expected of ['Quarterly "Report"', "Intro with bold words - and a link (https://example.test).", "Costs", "Item Price", "Tea 3 EUR", "- point number 60", "1. last numbered"]) {
      expect(words).toContain(expected);
    }
    expect(words.match(/Made with Velto AI · \d \/ 2/g)).toEqual(["Made with Velto AI · 1 / 2", "Made with Velto AI · 2 / 2"]);
  });

  // The font the build ships, read from the same Debian package.
  const diskFonts = async () => {
    const [regular, bold] = PDF_FONT_FILES.map((file) => new Uint8Array(readFileSync(join(PDF_FONT_SOURCE_DIR, file))));
    return { regular, bold };
  };

  it("PDF: a Russian and Greek answer keeps its words in the embedded font", async () => {
    const text = "# Отчёт о работе\n\nΚαλημέρα κόσμε — привет, **мир**!\n\n| Город | Πόλη |\n|---|---|\n| Москва | Αθήνα |";
    const path = await saved(await buildPdf(text, diskFonts), "unicode.pdf");
    const words = execFileSync("pdftotext", ["-layout", path, "-"], { encoding: "utf8" }).replace(/[ \t]+/g, " ");
    for (const expected of ["Отчёт о работе", "Καλημέρα κόσμε — привет, мир!", "Город Πόλη", "Москва Αθήνα", "Made with Velto AI · 1 / 1"]) {
      expect(words).toContain(expected);
    }
    expect(execFileSync("pdfinfo", [path], { encoding: "utf8" })).toMatch(/^Title:\s+Отчёт о работе$/m);
    expect(execFileSync("pdffonts", [path], { encoding: "utf8" })).toMatch(/DejaVuSans.*CID TrueType/);
  });

  it.each([
    ["a Chinese answer", "# 报告\n\nПривет 你好", "“报” (U+62A5)"],
    ["a Hebrew answer", "Привет שלום", "“ש” (U+05E9)"],
  ])("PDF: %s fails with the sentence naming its first character", async (_case, text, named) => {
    await expect(buildPdf(text, diskFonts)).rejects.toThrow(`This PDF cannot show the character ${named}; ask for a .docx or .txt file instead.`);
  });

  it("DOCX: heading styles, bold runs, the numbered paragraph, the rule and the table's shaded first row", async () => {
    const text = "# Plan\n\nWe **must** ship.\n\n1. First step\n- a bullet\n\n---\n\n| Name | Role |\n|---|---|\n| Ada | Lead |";
    const path = await saved(await buildChatFile("plan.docx", text), "plan.docx");
    const script = [
      "import json, sys, docx",
      "from docx.oxml.ns import qn",
      "d = docx.Document(sys.argv[1])",
      "ps = [{'style': p.style.name, 'text': p.text, 'bold': [r.text for r in p.runs if r.bold], 'indent': p.paragraph_format.left_indent, 'after': p.paragraph_format.space_after, 'border': p._p.pPr is not None and p._p.pPr.find(qn('w:pBdr')) is not None} for p in d.paragraphs]",
      "t = d.tables[0]",
      "fill = t.rows[0].cells[0]._tc.tcPr.find(qn('w:shd')).get(qn('w:fill'))",
      "head = [[r.bold for p in c.paragraphs for r in p.runs] for c in t.rows[0].cells]",
      "print(json.dumps({'paragraphs': ps, 'first_row': [c.text for c in t.rows[0].cells], 'fill': fill, 'head_bold': head}))",
    ].join("\n");
    const read = JSON.parse(python(script, path));
    expect(read.paragraphs.map((p: { style: string; text: string }) => [p.style, p.text])).toEqual([
      ["Heading 1", "Plan"],
      ["Normal", "We must ship."],
      ["Normal", "1.  First step"],
      ["List Paragraph", "a bullet"],
      ["Normal", ""],
    ]);
    expect(read.paragraphs[1]).toMatchObject({ bold: ["must"], after: 140 * 635 });
    expect(read.paragraphs[2].indent).toBe(360 * 635);
    expect(read.paragraphs[4].border).toBe(true);
    expect(read).toMatchObject({ first_row: ["Name", "Role"], fill: "ECEEF1", head_bold: [[true], [true]] });
  });

  it("PPTX: 40 slides of 41, the wide size, the title slide's 44-point run and the core title", async () => {
    const slides = ["# Launch\nA short deck", ...Array.from({ length: 40 }, (_, index) => `## Slide ${index + 2}\n- point`)];
    const path = await saved(await buildChatFile("deck.pptx", slides.join("\n---\n")), "deck.pptx");
    const names = execFileSync("unzip", ["-Z1", path], { encoding: "utf8" }).split("\n");
    expect(names.filter((name) => /^ppt\/slides\/slide\d+\.xml$/.test(name))).toHaveLength(40);
    const read = (entry: string) => execFileSync("unzip", ["-p", path, entry], { encoding: "utf8" });
    expect(read("ppt/presentation.xml")).toMatch(/<p:sldSz cx="12192000" cy="6858000"/);
    expect(read("ppt/slides/slide1.xml")).toMatch(/<a:rPr[^>]* sz="4400"[^>]* b="1"[^>]*>(?:(?!<\/a:r>).)*<a:t>Launch<\/a:t>/s);
    expect(read("ppt/slides/slide2.xml")).toMatch(/sz="3200"[^>]* b="1"/);
    expect(read("ppt/slides/slide2.xml")).toContain("Calibri");
    expect(read("docProps/core.xml")).toContain("<dc:title>Made with Velto AI</dc:title>");
  });

  it("QR: the text decodes, and size 5000 is drawn as size 2000", async () => {
    const text = "https://velto.example/pair?code=4711";
    const picture = qrPicture({ qr: text, size: 5000 });
    const quiet = picture.modules + 8;
    expect(picture.side).toBe(quiet * Math.floor(2000 / quiet));
    // The picture as a plain grey map, which zbarimg reads like any image.
    const header = new TextEncoder().encode(`P5\n${picture.side} ${picture.side}\n255\n`);
    const image = new Uint8Array(header.length + picture.side * picture.side).fill(255);
    image.set(header);
    for (let row = 0; row < picture.modules; row++) {
      for (let column = 0; column < picture.modules; column++) {
        if (!picture.dark(row, column)) continue;
        for (let y = (row + 4) * picture.scale; y < (row + 5) * picture.scale; y++) {
          const start = header.length + y * picture.side + (column + 4) * picture.scale;
          image.fill(0, start, start + picture.scale);
        }
      }
    }
    const path = await saved(image, "qr.pgm");
    expect(execFileSync("zbarimg", ["--quiet", "--raw", path], { encoding: "utf8" }).trim()).toBe(text);
  });

  it("MP3: 44100 Hz at 128 kbit/s for the length of the sound", async () => {
    const seconds = 3;
    const tone = Float32Array.from({ length: 44100 * seconds }, (_, index) => 0.3 * Math.sin((2 * Math.PI * 440 * index) / 44100));
    const path = await saved(await encodeMp3([tone], 44100), "tone.mp3");
    const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-print_format", "json", "-show_streams", path], { encoding: "utf8" }));
    const stream = probe.streams[0];
    expect([stream.codec_name, stream.sample_rate, stream.bit_rate, stream.channels]).toEqual(["mp3", "44100", "128000", 1]);
    expect(Number(stream.duration)).toBeCloseTo(seconds, 1);
  });

  it("GIF: one frame per eighth of a second at the clip's size", async () => {
    const [width, height, frames] = [64, 36, 12];
    const progress: string[] = [];
    const bytes = await encodeGif(frames, width, height, 8, (index) => {
      const rgba = new Uint8ClampedArray(width * height * 4);
      for (let pixel = 0; pixel < width * height; pixel++) rgba.set([index * 20, 255 - index * 20, (pixel % width) * 4, 255], pixel * 4);
      return rgba;
    }, (line) => progress.push(line));
    const path = await saved(bytes, "clip.gif");
    const probe = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-count_frames", "-print_format", "json", "-show_streams", path], { encoding: "utf8" }),
    );
    const stream = probe.streams[0];
    expect([stream.codec_name, stream.width, stream.height, Number(stream.nb_read_frames)]).toEqual(["gif", width, height, frames]);
    expect(progress).toEqual(["Drawing frames 1 / 12", "Drawing frames 5 / 12", "Drawing frames 9 / 12"]);
  });
});
