// Chat files built in Chromium, where the canvas, Web Audio and WebCodecs are
// real, and read back by Debian's tools: GIF and MP4 frames, a QR code as a
// PNG, an SVG drawn as JPEG, and synthesised WAV and MP3.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

let folder = "";
test.beforeAll(() => void (folder = mkdtempSync(join(tmpdir(), "velto-chat-files-"))));
test.afterAll(() => rmSync(folder, { recursive: true, force: true }));

async function open(page: Page, components: string): Promise<void> {
  await page.goto(`${components}/?case=chatFiles`);
  await page.waitForFunction(() => Boolean(window.__chatFiles));
}

async function build(page: Page, name: string, spec: unknown) {
  const text = typeof spec === "string" ? spec : JSON.stringify(spec);
  const result = await page.evaluate(([fileName, body]) => window.__chatFiles!.build(fileName, body), [name, text] as const);
  if (!result.ok) return { error: result.error, path: "", type: "", progress: result.progress };
  const path = join(folder, name);
  writeFileSync(path, Buffer.from(result.base64, "base64"));
  return { error: null, path, type: result.type, progress: result.progress };
}

function probe(path: string): Record<string, string | number> {
  const args = ["-v", "error", "-count_frames", "-print_format", "json", "-show_streams", "-show_format", path];
  const read = JSON.parse(execFileSync("ffprobe", args, { encoding: "utf8" }));
  return { ...read.streams[0], format_duration: Number(read.format.duration) };
}

test("GIF: slides drawn at 8 fps, total × 8 frames at the asked size, with progress", async ({ page, components }) => {
  await open(page, components);
  const clip = await build(page, "clip.gif", { width: 320, slides: [{ text: "Hello", sub: "world", seconds: 1.5 }, { text: "Bye", seconds: 1.5, bg: "#003366" }] });
  expect(clip.error).toBeNull();
  expect(clip.type).toBe("image/gif");
  const stream = probe(clip.path);
  expect([stream.codec_name, stream.width, stream.height, Number(stream.nb_read_frames)]).toEqual(["gif", 320, 180, 24]);
  expect(clip.progress[0]).toBe("Drawing frames 1 / 24");
});

test("MP4: H.264 at 24 fps where the browser encodes it, otherwise novideo", async ({ page, components }) => {
  await open(page, components);
  const codecs = await page.evaluate(() => window.__chatFiles!.webCodecs());
  const clip = await build(page, "clip.mp4", { width: 640, slides: [{ text: "One", seconds: 1 }, { text: "Two", seconds: 2 }] });
  test.info().annotations.push({ type: "road", description: codecs.h264 ? "H.264 encoder present: real MP4" : "no H.264 encoder: novideo" });
  console.log(`MP4 road: ${codecs.h264 ? "H.264 encoder present" : "no H.264 encoder, novideo"}; AAC ${codecs.aac ? "present" : "missing"}`);
  if (!codecs.aac) {
    // Without an AAC encoder a narrated clip cannot be made; it says so before any voice is asked for.
    const narrated = await build(page, "narrated.mp4", { narration: "Hello there.", slides: ["Hi"] });
    expect(narrated.error).toBe("novideo");
    expect(narrated.progress).toEqual([]);
  }
  if (!codecs.h264) {
    expect(clip.error).toBe("novideo");
    return;
  }
  expect(clip.error).toBeNull();
  const stream = probe(clip.path);
  expect([stream.codec_name, stream.width, stream.height, stream.r_frame_rate]).toEqual(["h264", 640, 360, "24/1"]);
  expect(Number(stream.nb_read_frames)).toBe(72);
  expect(stream.format_duration).toBeCloseTo(3, 1);
  // The index sits at the front: "moov" before "mdat".
  const head = execFileSync("head", ["-c", "4096", clip.path]).toString("latin1");
  expect(head.indexOf("moov")).toBeGreaterThan(-1);
  expect(head.indexOf("moov")).toBeLessThan(head.indexOf("mdat") === -1 ? Infinity : head.indexOf("mdat"));
});

test("images: a QR code as PNG decodes, an SVG is drawn three times larger as JPEG", async ({ page, components }) => {
  await open(page, components);
  const qr = await build(page, "pair.png", { qr: "velto pairing code 4711", size: 300 });
  expect(qr.type).toBe("image/png");
  expect(execFileSync("zbarimg", ["--quiet", "--raw", qr.path], { encoding: "utf8" }).trim()).toBe("velto pairing code 4711");
  const svg = await build(page, "logo.jpg", '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50" fill="red"/></svg>');
  expect(svg.type).toBe("image/jpeg");
  const stream = probe(svg.path);
  expect([stream.codec_name, stream.width, stream.height]).toEqual(["mjpeg", 300, 150]);
});

test("audio: synthesised music as WAV and MP3 lasts the notes plus a second", async ({ page, components }) => {
  await open(page, components);
  const spec = { bpm: 120, wave: "sine", notes: [["C4+E4", 2], ["G4", 2]] };
  const wav = await build(page, "tune.wav", spec);
  const frames = execFileSync("/usr/bin/python3", ["-c", "import sys, wave\nw = wave.open(sys.argv[1])\nprint(w.getnchannels(), w.getframerate(), w.getnframes())", wav.path], { encoding: "utf8" });
  expect(frames.trim()).toBe("1 44100 132300");
  const mp3 = await build(page, "tune.mp3", spec);
  expect(mp3.type).toBe("audio/mpeg");
  const stream = probe(mp3.path);
  expect([stream.codec_name, stream.sample_rate, stream.bit_rate]).toEqual(["mp3", "44100", "128000"]);
  expect(stream.format_duration).toBeCloseTo(3, 1);
});
