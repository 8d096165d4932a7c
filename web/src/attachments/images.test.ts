import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../bridge/test_shell";
import { resetBridgeForTests } from "../bridge/backend";
import { readImageHeader } from "./image_header";
import { preparePick, prepareImage, setImageCodecForTests, type ImageCodec, type PreparedImage } from "./image_prepare";
import { TEXTS } from "./limits";
import { isAttachmentMigrationPending, migrateConversations, MIGRATION_PAUSE_MS, resetMigrationForTests } from "./migration";
import { idOfReference, isReference, resetAttachmentDbForTests, resolveImageData, storeImage } from "./references";

function bytes(parts: (number[] | string)[], size = 64): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    const chunk = typeof part === "string" ? Array.from(part, (c) => c.charCodeAt(0)) : part;
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, n >>> 8];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, n >>> 16];

describe("image headers", () => {
  const vp8lBits = (w: number, h: number) => {
    const v = ((w - 1) & 0x3fff) | (((h - 1) & 0x3fff) << 14);
    return [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
  };
  it.each([
    { name: "PNG", data: bytes([[0x89], "PNG\r\n\x1a\n", be32(13), "IHDR", be32(3000), be32(2000)]), size: [3000, 2000] },
    { name: "GIF", data: bytes(["GIF89a", le16(320), le16(200)]), size: [320, 200] },
    { name: "WebP VP8X", data: bytes(["RIFF", [0, 0, 0, 0], "WEBP", "VP8X", [0, 0, 0, 0], [0, 0, 0, 0], le24(639), le24(479)]), size: [640, 480] },
    { name: "WebP VP8", data: bytes(["RIFF", [0, 0, 0, 0], "WEBP", "VP8 ", [0, 0, 0, 0], [0, 0, 0], [0x9d, 0x01, 0x2a], le16(800), le16(600)]), size: [800, 600] },
    { name: "WebP VP8L", data: bytes(["RIFF", [0, 0, 0, 0], "WEBP", "VP8L", [0, 0, 0, 0], [0x2f], vp8lBits(1024, 768)]), size: [1024, 768] },
    {
      name: "JPEG after an APP0 segment",
      data: bytes([[0xff, 0xd8, 0xff, 0xe0], [0, 4, 0, 0], [0xff, 0xc2, 0, 11, 8], [0x04, 0x38], [0x07, 0x80]]),
      size: [1920, 1080],
    },
  ])("$name", ({ data, size }) => {
    const header = readImageHeader(data);
    expect([header?.width, header?.height]).toEqual(size);
  });

  it("unknown bytes have no header", () => expect(readImageHeader(bytes(["hello"]))).toBeNull());
});

// A codec whose encoded size is width × height × bytes-per-pixel by format and quality.
function fakeCodec(width: number, height: number, perPixel: (type: string, quality?: number) => number): ImageCodec & { log: string[] } {
  const log: string[] = [];
  return {
    log,
    decode: async () => ({ width, height }),
    surface: (_img, w, h) => ({
      width: w,
      height: h,
      draw: () => {},
      encode: async (type, quality) => {
        log.push([type, quality, `${w}x${h}`].filter((part) => part !== undefined).join(" "));
        const size = Math.ceil(w * h * perPixel(type, quality));
        return { size, arrayBuffer: async () => new ArrayBuffer(size) } as unknown as Blob;
      },
    }),
  };
}

const pngFile = (w: number, h: number, name = "photo.png") =>
  new File([bytes([[0x89], "PNG\r\n\x1a\n", be32(13), "IHDR", be32(w), be32(h)])], name);

describe("image preparation", { timeout: 30_000 }, () => {
  afterEach(() => setImageCodecForTests(null));

  it("a heavy 3000×2000 photo is scaled to 2048 and walks the JPEG ladder", async () => {
    const codec = fakeCodec(3000, 2000, (type, q) => (type === "image/png" ? 3 : q === 0.85 ? 0.5 : q === 0.7 ? 0.3 : 0.1));
    setImageCodecForTests(codec);
    const image = await prepareImage(pngFile(3000, 2000));
    expect(codec.log).toEqual(["image/png 2048x1365", "image/jpeg 0.85 2048x1365", "image/jpeg 0.7 2048x1365", "image/jpeg 0.5 2048x1365"]);
    expect(image).toMatchObject({ mimeType: "image/jpeg", name: "photo.jpg" });
    expect(atob(image.data).length).toBeLessThanOrEqual(524_288);
  });

  it("shrinks by 0.75 at quality 0.8 until it fits, or reports too detailed", async () => {
    const codec = fakeCodec(2048, 2048, (type, q) => (q === 0.8 ? 0.3 : 1));
    setImageCodecForTests(codec);
    await prepareImage(pngFile(2048, 2048));
    expect(codec.log.slice(4)).toEqual(["image/jpeg 0.8 1536x1536", "image/jpeg 0.8 1152x1152"]);
    setImageCodecForTests(fakeCodec(2048, 2048, () => 3));
    await expect(prepareImage(pngFile(2048, 2048))).rejects.toThrow(TEXTS.imageTooDetailed);
  });

  it.each([
    { name: "over 20 MB", file: Object.defineProperty(pngFile(10, 10), "size", { value: 20_971_521 }), text: TEXTS.imageTooHeavy },
    { name: "no header", file: new File(["not an image"], "x.png"), text: TEXTS.imageUnreadableHeader },
    { name: "over 32 megapixels", file: pngFile(8000, 5000), text: TEXTS.imageTooLarge },
  ])("refuses $name", async ({ file, text }) => {
    setImageCodecForTests(fakeCodec(10, 10, () => 0.1));
    await expect(prepareImage(file)).rejects.toThrow(text);
  });

  it("a pick takes at most five files and names the failures", async () => {
    setImageCodecForTests(fakeCodec(10, 10, () => 0.1));
    const files = [pngFile(10, 10, "1.png"), new File(["bad"], "2.png"), ...[3, 4, 5, 6].map((n) => pngFile(10, 10, `${n}.png`))];
    const { images, errors } = await preparePick(files);
    expect(images.map((i) => i.name)).toEqual(["1.png", "3.png", "4.png", "5.png"]);
    expect(errors).toEqual([`2.png: ${TEXTS.imageUnreadableHeader}`]);
    expect((await preparePick(files, 1)).images).toHaveLength(1);
  });
});

describe("references and migration", () => {
  let shell: FakeShell | null = null;
  beforeEach(() => {
    resetAttachmentDbForTests();
    resetMigrationForTests();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    shell?.uninstall();
    shell = null;
    resetBridgeForTests();
    vi.restoreAllMocks();
  });

  const image = (data: string): PreparedImage => ({ data, mimeType: "image/png", name: "a.png" });

  it("the same picture stored twice gives one reference, and resolves back (database)", async () => {
    const first = await storeImage(image("aGVsbG8="));
    const second = await storeImage(image("aGVsbG8="));
    expect(first.data).toBe(second.data);
    expect(first.data).toMatch(/^kh-attachment:v1:[0-9a-f]{64}$/);
    expect(await storeImage(first)).toBe(first);
    expect(await resolveImageData(first.data)).toBe("aGVsbG8=");
    expect(await resolveImageData("plain")).toBe("plain");
  });

  it("bad and missing references have their texts", async () => {
    expect(() => idOfReference("kh-attachment:v1:XYZ")).toThrow(TEXTS.invalidReference);
    expect(isReference("kh-attachment:v1:abc")).toBe(true);
    await expect(resolveImageData(`kh-attachment:v1:${"0".repeat(64)}`)).rejects.toThrow(TEXTS.missingAttachment);
  });

  it("inside the shell storage goes through the backend; a failed write says so", async () => {
    const files: Record<string, string> = {};
    shell = installFakeShell({
      write_chat_attachment: ({ id, data }) => void (files[id as string] = data as string),
      read_chat_attachment: ({ id }) => files[id as string] ?? Promise.reject("not found"),
    });
    const stored = await storeImage(image("Zm9v"));
    expect(Object.values(files)).toEqual(["Zm9v"]);
    expect(await resolveImageData(stored.data)).toBe("Zm9v");
    shell.handlers.write_chat_attachment = () => Promise.reject("disk");
    await expect(storeImage(image("YmFy"))).rejects.toThrow(TEXTS.saveFailed);
  });

  it("migration keeps untouched objects, and pauses 30 s after a failed write", async () => {
    let failing = true;
    shell = installFakeShell({
      write_chat_attachment: () => (failing ? Promise.reject("disk") : null),
    });
    const untouched = { id: "c1", messages: [{ id: "m1", content: "hi" }] };
    const inline = { id: "m2", images: [image("aW5saW5l")] };
    const state = { conversations: [untouched, { id: "c2", messages: [{ id: "m0" }, inline] }], activeConversationId: "c1" };
    let clock = 1000;
    const now = () => clock;

    const failed = await migrateConversations(state, now);
    expect(failed).toBe(state);
    expect(isAttachmentMigrationPending()).toBe(true);
    failing = false;
    clock += MIGRATION_PAUSE_MS - 1;
    expect(await migrateConversations(state, now)).toBe(state);
    expect(shell.calls.filter((c) => c.cmd === "write_chat_attachment")).toHaveLength(1);

    clock += 1;
    const moved = await migrateConversations(state, now);
    expect(moved).not.toBe(state);
    expect(moved.conversations[0]).toBe(untouched);
    expect(moved.conversations[1].messages[0]).toBe(state.conversations[1].messages[0]);
    expect(isReference((moved.conversations[1].messages[1] as typeof inline).images[0].data)).toBe(true);
    expect(isAttachmentMigrationPending()).toBe(false);
    expect(await migrateConversations(moved, now)).toBe(moved);
  });
});
