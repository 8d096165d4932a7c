import { describe, expect, it } from "vitest";
import { miniPictureKey, type MiniPicture } from "./mini_picture";

// The roaming copy: an 88-pixel canvas, the pet's 44-pixel disc in its middle.
const picture = (patch: Partial<MiniPicture> = {}): MiniPicture => ({
  cx: 44, cy: 44, radius: 44, width: 88, height: 88, trail: [], moving: false, looks: "happy", ...patch,
});

describe("the roaming copy's picture key", () => {
  it.each([
    ["no trail", 44, [], true],
    ["a trail point under the disc", 44, [{ x: 10, y: 44 }], true],
    ["a trail point on the disc's edge pixel", 44, [{ x: 0, y: 44 }], true],
    ["a trail point off the canvas", 44, [{ x: -30, y: -30 }, { x: 120, y: 44 }], true],
    ["a trail point in a corner, outside the disc", 44, [{ x: 3, y: 3 }], false],
    ["a trail point beside a disc shrunk while breaking out", 13.2, [{ x: 25, y: 44 }], false],
  ])("%s", (_name, radius, trail, keyed) => {
    expect(miniPictureKey(picture({ trail, radius })) !== null).toBe(keyed);
  });

  it("differs whenever what it shows differs, and is null while the clock moves it", () => {
    const base = miniPictureKey(picture());
    expect(miniPictureKey(picture())).toBe(base);
    expect(miniPictureKey(picture({ looks: "angry" }))).not.toBe(base);
    expect(miniPictureKey(picture({ radius: 40 }))).not.toBe(base);
    expect(miniPictureKey(picture({ cx: 40 }))).not.toBe(base);
    expect(miniPictureKey(picture({ moving: true }))).toBeNull();
  });
});
