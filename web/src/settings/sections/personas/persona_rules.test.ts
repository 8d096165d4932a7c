import { describe, expect, it } from "vitest";
import { thumbnailSize } from "./card_thumbnail";
import { personaIconName, personaImage, reminderFromDraft, samplingFromDraft } from "./persona_rules";

describe("persona sampling from the editor's fields", () => {
  it.each([
    ["scientific notation for Top K", { topK: "1e3" }, { topK: 1000 }],
    ["a fraction for Top K is cut to a whole number", { topK: "2.7" }, { topK: 2 }],
    ["Max tokens is cut, not rounded", { maxTokens: "511.9" }, { maxTokens: 511 }],
    ["text that is no number is skipped", { topP: "abc", minP: "0.05" }, { minP: 0.05 }],
    ["a temperature above its limit is held at 2", { temperature: "5" }, { temperature: 2 }],
    ["a penalty below its limit is held at -2", { presencePenalty: "-9" }, { presencePenalty: -2 }],
    ["blank and white-space fields are skipped", { temperature: "  ", dryMultiplier: "0.8" }, { dryMultiplier: 0.8 }],
    ["Infinity is skipped", { temperature: "Infinity" }, undefined],
    ["no usable field means no sampling", { topK: "", topP: "x" }, undefined],
  ])("%s", (_case, draft, expected) => {
    expect(samplingFromDraft(draft)).toEqual(expected);
  });
});

describe("reminder from the editor's fields", () => {
  it.each([
    ["a negative depth is held at 0", "Stay in character", "-3", { note: "Stay in character", noteDepth: 0 }],
    ["a depth above 50 is held at 50", "Stay in character", "77", { note: "Stay in character", noteDepth: 50 }],
    ["an empty depth gives 4", "Stay in character", "", { note: "Stay in character", noteDepth: 4 }],
    ["a non-numeric depth gives 4", "Stay in character", "soon", { note: "Stay in character", noteDepth: 4 }],
    ["a fractional depth is rounded", "  Rule  ", "2.6", { note: "Rule", noteDepth: 3 }],
    ["an empty reminder stores neither note nor depth", "   ", "9", undefined],
  ])("%s", (_case, note, depth, expected) => {
    expect(reminderFromDraft(note, depth)).toEqual(expected);
  });
});

describe("persona tile picture", () => {
  it("uses only image data URLs and falls back to the Bot icon for unknown names", () => {
    expect(personaImage("data:image/jpeg;base64,AAA")).toBe("data:image/jpeg;base64,AAA");
    expect(personaImage("https://example.com/a.png")).toBeNull();
    expect(personaImage("data:text/html,<b>")).toBeNull();
    expect(personaIconName("Crown")).toBe("Crown");
    expect(personaIconName("Star")).toBe("Bot");
    expect(personaIconName(undefined)).toBe("Bot");
  });
});

describe("card thumbnail size", () => {
  it.each([
    [1000, 400, 256, 102],
    [400, 1000, 102, 256],
    [100, 50, 100, 50],
    [5000, 1, 256, 1],
  ])("%i × %i becomes %i × %i", (width, height, outWidth, outHeight) => {
    expect(thumbnailSize(width, height)).toEqual({ width: outWidth, height: outHeight });
  });
});
