// The writers' own rules, without the files: what the PDF fonts can show, the
// deck's slides, the QR geometry, the clip's spec and frames, MP3 through the
// audio builder, and the answers of a web view without video encoders.
import { describe, expect, it } from "vitest";
import { buildAudio } from "./audio_builder";
import { buildChatFile } from "./build_chat_file";
import { isTrueType } from "./pdf_fonts";
import { standardText, unicodeText } from "./pdf_text";
import { isTitleSlide, slideTexts } from "./pptx_builder";
import { parseMarkdownBlocks } from "./markdown_blocks";
import { qrPicture, qrSize } from "./qr_code";
import { buildVideo } from "./video_builder";
import { textFade } from "./video_frames";
import { checkLength, framePlaces, readVideoSpec, stretchToNarration } from "./video_spec";

const codeOf = (promise: Promise<unknown>) => promise.then(() => "ok", (error: Error) => error.message);

describe("PDF text", () => {
  it.each([
    ["“quoted” ‘single’", `"quoted" 'single'`],
    ["a – b — c • d", "a - b - c - d"],
    ["wait…", "wait..."],
    ["3 €", "3 EUR"],
    ["no\u00A0break\u2003em\u200Bzero", "no break em zero"],
    ["tab\there", "tab here"],
    ["Zürich ½ ÿ", "Zürich ½ ÿ"],
    ["Привет", null],
  ])("Helvetica draws %j as %j", (text, drawn) => {
    expect(standardText(text)).toBe(drawn);
  });

  it("keeps Unicode text as written and refuses what the font lacks or writes right to left", () => {
    const font = (codePoint: number) => codePoint < 0x3000;
    expect(unicodeText("Привет — «мир»\t…", font)).toBe("Привет — «мир» …");
    expect(() => unicodeText("ok 漢字", font)).toThrow("“漢” (U+6F22)");
    expect(() => unicodeText("مرحبا", () => true)).toThrow("“م” (U+0645)");
  });

  it("takes only TrueType data as the font, not the page a missing asset falls back to", () => {
    expect(isTrueType(new Uint8Array([0, 1, 0, 0, ...Array(12).fill(0)]))).toBe(true);
    expect(isTrueType(new TextEncoder().encode("<!doctype html><title>Velto AI</title>"))).toBe(false);
  });
});

describe("slide decks", () => {
  it("cuts slides at lines of three or more dashes, drops empty parts and keeps 40", () => {
    expect(slideTexts("# A\n---\n\n-----\n  \n---\nB\n- item")).toEqual(["# A", "B\n- item"]);
    expect(slideTexts(Array.from({ length: 41 }, (_, index) => `S${index}`).join("\n---\n"))).toHaveLength(40);
  });

  it.each([
    ["# Title\nOne line", true],
    ["# Title\n\nfirst\n\nsecond", true],
    ["# Title\n\na\n\nb\n\nc", false],
    ["# Title\n- a point", false],
    ["Only a paragraph", false],
  ])("%j is a title slide: %s", (text, title) => {
    expect(isTitleSlide(parseMarkdownBlocks(text))).toBe(title);
  });

  it("fails a deck of separators with empty", async () => {
    expect(await codeOf(buildChatFile("deck.pptx", "---\n\n---"))).toBe("empty");
  });
});

describe("QR codes", () => {
  it.each([
    [5000, 2000],
    [10, 160],
    [undefined, 640],
    [-3, 640],
    ["900", 640],
  ])("size %j is drawn as %j", (size, drawn) => {
    expect(qrSize(size)).toBe(drawn);
  });

  it("draws whole-pixel modules of at least 4 pixels in a quiet zone, and cuts the text to 1200 characters", () => {
    const small = qrPicture({ qr: "hi", size: 160 });
    expect(small.scale).toBe(Math.max(4, Math.floor(160 / (small.modules + 8))));
    expect(small.side).toBe((small.modules + 8) * small.scale);
    expect(qrPicture({ qr: "x".repeat(5000) }).modules).toBe(qrPicture({ qr: "x".repeat(1200) }).modules);
    expect(() => qrPicture({ qr: "" })).toThrow("empty");
  });
});

describe("clips", () => {
  it.each([
    ["gif", {}, 640, 360, 8],
    ["gif", { width: 1001, height: 5 }, 640, 160, 8],
    ["mp4", {}, 1280, 720, 24],
    ["mp4", { width: 1921, height: 2000 }, 1920, 1080, 24],
    ["mp4", { width: 333 }, 334, 188, 24],
  ] as const)("a %s of %j is %i × %i at %i fps", (kind, spec, width, height, fps) => {
    expect(readVideoSpec(kind, spec)).toMatchObject({ width, height, fps });
  });

  it("reads slides as strings or objects with clamped lengths, at most 30", () => {
    const video = readVideoSpec("gif", { slides: ["One", { text: "Two", seconds: 40, sub: "s" }, { seconds: 0 }] });
    expect(video.slides.map((slide) => [slide.text, slide.sub, slide.seconds])).toEqual([["One", "", 3], ["Two", "s", 20], ["", "", 1]]);
    expect(readVideoSpec("gif", {}).slides[0].text).toBe("Hello");
    expect(readVideoSpec("mp4", { slides: Array(31).fill("x") }).slides).toHaveLength(30);
  });

  it("fails a GIF over 30 s and an MP4 over 180 s with long", () => {
    const slides = (seconds: number[]) => seconds.map((length) => ({ text: "x", seconds: length }));
    expect(() => checkLength(readVideoSpec("gif", { slides: slides([20, 11]) }))).toThrow("long");
    expect(() => checkLength(readVideoSpec("gif", { slides: slides([20, 10]) }))).not.toThrow();
    expect(() => checkLength(readVideoSpec("mp4", { slides: slides(Array(10).fill(18.1)) }))).toThrow("long");
  });

  it("stretches the last slide to the narration plus half a second, never shortens it", () => {
    const video = readVideoSpec("mp4", { slides: [{ seconds: 2 }, { seconds: 3 }] });
    expect(stretchToNarration(video, 9).slides.map((slide) => slide.seconds)).toEqual([2, 7.5]);
    expect(stretchToNarration(video, 4).slides.map((slide) => slide.seconds)).toEqual([2, 3]);
  });

  it("shows each frame the last slide that has begun", () => {
    const places = framePlaces(readVideoSpec("gif", { slides: [{ seconds: 1 }, { seconds: 1.5 }] }));
    expect(places).toHaveLength(20);
    expect(places.map((place) => place.slide)).toEqual([...Array(8).fill(0), ...Array(12).fill(1)]);
    expect(places[8]).toEqual({ slide: 1, t: 0 });
  });

  it("fades the text in over 0.4 s and out over 0.3 s", () => {
    expect([textFade(0, 3), textFade(0.2, 3), textFade(1.5, 3), textFade(2.85, 3)].map((value) => +value.toFixed(3))).toEqual([0, 0.5, 1, 0.501]);
  });

  it("answers novideo for an MP4 where the web view has no video encoder, before any voice is spoken", async () => {
    let spoken = false;
    const deps = { speechBuffer: async () => ((spoken = true), {} as AudioBuffer) };
    expect(await codeOf(buildVideo("mp4", JSON.stringify({ narration: "Hello there.", slides: ["Hi"] }), undefined, null, deps))).toBe("novideo");
    expect(spoken).toBe(false);
    expect(await codeOf(buildVideo("gif", JSON.stringify({ slides: [{ seconds: 20 }, { seconds: 20 }] })))).toBe("long");
    expect(await codeOf(buildChatFile("clip.mp4", "{not json"))).toBe("spec");
  });
});

describe("MP3 through the audio builder", () => {
  it("encodes the synthesised sound as MPEG audio", async () => {
    const sound = { numberOfChannels: 1, sampleRate: 44100, getChannelData: () => new Float32Array(44100) } as unknown as AudioBuffer;
    const mp3 = await buildAudio("mp3", JSON.stringify({ notes: [["C4", 1]] }), { synthesize: async () => sound });
    const bytes = new Uint8Array(await mp3.arrayBuffer());
    expect(mp3.type).toBe("audio/mpeg");
    // An MPEG-1 layer III frame header at 128 kbit/s and 44.1 kHz.
    const frame = bytes.findIndex((byte, index) => byte === 0xff && (bytes[index + 1] & 0xfe) === 0xfa);
    expect(frame).toBeGreaterThanOrEqual(0);
    expect(bytes[frame + 2] >> 4).toBe(0b1001);
  });
});

describe("the last chat image", () => {
  it("is the last image of the newest message that has one, in the active conversation", async () => {
    const { useChatStore } = await import("../store/chat_store");
    const { lastChatImageSrc } = await import("./last_chat_image");
    const image = (name: string, data: string) => ({ name, data, mimeType: "image/png" });
    const message = (id: string, images?: ReturnType<typeof image>[]) => ({ id, role: "user", content: id, timestamp: 1, images });
    const made: Blob[] = [];
    const original = URL.createObjectURL;
    URL.createObjectURL = (blob: Blob) => (made.push(blob), `blob:${made.length}`);
    try {
      useChatStore.setState({
        activeConversationId: "c1",
        conversations: [
          { id: "c1", messages: [message("m1", [image("old.png", btoa("old"))]), message("m2", [image("a.png", btoa("first")), image("b.png", btoa("second"))]), message("m3")] },
          { id: "c2", messages: [message("m4", [image("other.png", btoa("other"))])] },
        ],
      } as never);
      expect(await lastChatImageSrc()).toBe("blob:1");
      expect(await made[0].text()).toBe("second");
      useChatStore.setState({ activeConversationId: null } as never);
      expect(await lastChatImageSrc()).toBeNull();
    } finally {
      URL.createObjectURL = original;
    }
  });
});
