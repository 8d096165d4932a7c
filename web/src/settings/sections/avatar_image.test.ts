import { describe, expect, it } from "vitest";
import { avatarSize, isAvatarType } from "./avatar_image";

describe("profile picture size", () => {
  it.each([
    [1024, 512, 256, 128],
    [512, 1024, 128, 256],
    [256, 256, 256, 256],
    // Never enlarged.
    [40, 20, 40, 20],
    // Each side at least one pixel.
    [10000, 1, 256, 1],
    [1, 5000, 1, 256],
  ])("%d × %d is drawn at %d × %d", (width, height, drawnWidth, drawnHeight) => {
    expect(avatarSize(width, height)).toEqual({ width: drawnWidth, height: drawnHeight });
  });

  it.each([
    ["image/png", true],
    ["image/JPEG", true],
    ["image/webp", true],
    ["image/gif", true],
    ["image/svg+xml", false],
    ["image/bmp", false],
    ["", false],
  ])("type %s accepted: %s", (type, accepted) => {
    expect(isAvatarType(type)).toBe(accepted);
  });
});
