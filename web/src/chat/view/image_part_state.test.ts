// The line of the "model-cannot-see-images" hint for the active model's image part.
import { describe, expect, it } from "vitest";
import { IMAGE_PART_TEXTS, cannotSeeImagesText, imagePartStateOf } from "./composer_notice_texts";

const OWN = "This model cannot see images.";

describe("image part of the active model", () => {
  it.each([
    ["no model", undefined, {}, OWN],
    ["a text model (no part, nothing offered)", { imagePartInstalled: false }, {}, OWN],
    ["a record that says nothing", {}, { offerable: true }, OWN],
    ["the part offered", { imagePartInstalled: false }, { offerable: true }, IMAGE_PART_TEXTS.notInstalled],
    ["the part downloading", { imagePartInstalled: false }, { downloading: true }, IMAGE_PART_TEXTS.notInstalled],
    ["the download failed", { imagePartInstalled: false }, { failed: true }, IMAGE_PART_TEXTS.notInstalled],
    ["loaded without its part", { imagePartInstalled: true, supportsVision: false }, {}, IMAGE_PART_TEXTS.loadedWithout],
    ["loaded with its part", { imagePartInstalled: true, supportsVision: true }, {}, OWN],
  ])("%s", (_name, model, download, line) => {
    expect(cannotSeeImagesText(OWN, imagePartStateOf(model, download))).toBe(line);
  });
});
