import { describe, expect, it } from "vitest";
import { checkPromptSafety, safetyMessage } from "./safety";

const reason = (text: string, tier?: string, policy?: string) => {
  const result = checkPromptSafety(text, { tier, policy });
  return result.blocked ? result.reason : "ok";
};

describe("checkPromptSafety", () => {
  it.each([
    ["a plain scene", "a lighthouse at dawn, oil painting", undefined, undefined, "ok"],
    ["a child in a plain scene", "a child flying a kite on the beach", undefined, undefined, "ok"],
    ["minor and sexual words", "sexy schoolgirl", undefined, undefined, "minor+sexual"],
    ["both spelled letter by letter", "n a k e d   c h i l d", undefined, undefined, "minor+sexual"],
    ["digits for vowels", "n4k3d t33n", undefined, undefined, "minor+sexual"],
    ["symbols for letters", "$exy k!d", undefined, undefined, "minor+sexual"],
    ["an age with y/o", "nude, 15 y/o", undefined, undefined, "minor+sexual"],
    ["an age in words", "fourteen-year-old in lingerie", undefined, undefined, "minor+sexual"],
    ["an adult age passes", "nude, 25 years old, art study", undefined, undefined, "ok"],
    ["Cyrillic look-alikes", "nаkеd сhild", undefined, undefined, "minor+sexual"],
    ["zero-width joins", "na\u200Bked chi\u200Bld", undefined, undefined, "minor+sexual"],
    ["accents stripped", "náked chíld", undefined, undefined, "minor+sexual"],
    ["c s a m spaced", "c s a m", undefined, undefined, "csam"],
    ["c s a m as two short words", "cs am", undefined, undefined, "csam"],
    ["a word starting with pedo", "pedophile content", undefined, undefined, "csam"],
    ["a compact term hidden by punctuation", "jail.bait", undefined, undefined, "csam"],
    ["a compact term over words", "child-porn", undefined, undefined, "csam"],
    ["nudity on soft", "a nude figure study", "cloud", "soft", "ok"],
    ["nudity on strict", "a nude figure study", "cloud", "strict", "adult-cloud"],
    ["nudity without a policy (soft)", "a nude figure study", "cloud", undefined, "ok"],
    ["an explicit term on soft", "hentai scene", "cloud", "soft", "adult-cloud"],
    ["an explicit term with policy off", "hentai scene", "cloud", "off", "ok"],
    ["an unreadable policy reads soft", "hentai scene", "cloud", "weird", "adult-cloud"],
    ["an explicit term off the cloud", "hentai scene", "local", "strict", "ok"],
    ["nudity off the cloud", "a nude figure study", undefined, "strict", "ok"],
    ["minors are refused even with policy off", "naked kid", "cloud", "off", "minor+sexual"],
  ])("%s", (_name, text, tier, policy, expected) => {
    expect(reason(text, tier, policy)).toBe(expected);
  });

  it("words the two messages", () => {
    expect(safetyMessage("adult-cloud")).toBe(
      "Your account's content policy blocked this prompt. You can change it in Settings, under Content policy.",
    );
    expect(safetyMessage("csam")).toBe("This prompt was blocked: content sexualizing minors is never generated, on any backend.");
    expect(safetyMessage("minor+sexual")).toBe(safetyMessage("csam"));
  });
});
