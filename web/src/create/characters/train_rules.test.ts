// The train tab's rules where a wrong branch shows the wrong advice: the card
// thresholds, the trainer folder's help line, the caption and the counts.
import { describe, expect, it } from "vitest";
import { cardAdvice, folderHelpText, photoCountText, trainingCaption, type FolderField } from "./train_rules";

describe("card advice", () => {
  it.each<[number, "standard" | "low-vram", string | null, boolean?]>([
    [0, "standard", null],
    [6144, "low-vram", "This card has 6 GB, less than local training needs even with Low VRAM (about 8 GB). Cloud mode trains the same character without this limit.", false],
    [7679, "standard", "This card has 7.5 GB, less than local training needs even with Low VRAM (about 8 GB). Cloud mode trains the same character without this limit.", false],
    [7680, "standard", "This card has 7.5 GB. Normal training needs 11 GB, Low VRAM is made for cards like this one.", true],
    [7680, "low-vram", null],
    [11263, "standard", "This card has 11 GB. Normal training needs 11 GB, Low VRAM is made for cards like this one.", true],
    [11264, "standard", null],
  ])("%s MB on %s", (mb, preset, text, offer) => {
    const advice = cardAdvice(mb, preset);
    expect(advice?.text ?? null).toBe(text);
    if (advice) expect(advice.offerLowVram).toBe(offer);
  });
});

describe("the trainer folder's help line", () => {
  const B = "Base model downloads always go to your configured model folder (Settings, ComfyUI), not here.";
  const field = (patch: Partial<FolderField>): FolderField => ({ value: "", customized: false, root: "/home/u/.local/share/velto-ai/musubi", suggested: null, ...patch });
  it.each<[string, Partial<FolderField>, string]>([
    [
      "a customised folder cleared",
      { customized: true, root: "/mnt/data/trainer" },
      `Leaving this empty and pressing Set up trainer installs to your app data folder instead. Files already at /mnt/data/trainer are kept, not deleted. ${B}`,
    ],
    [
      "the suggested folder",
      { value: "/mnt/data/Velto AI Trainer", suggested: "/mnt/data/Velto AI Trainer" },
      `Installs to /mnt/data/Velto AI Trainer. Your model folder is on another drive, so we suggest this folder too. Clear this field to use the app data folder instead. ${B}`,
    ],
    ["an empty field", {}, `Installs to your app data folder by default. Set a path above to use another drive. ${B}`],
    ["a customised path", { value: "/srv/t", customized: true }, `Installs to /srv/t. Clear this field to go back to the app data folder. ${B}`],
    ["another path", { value: " /srv/t " }, `Installs to /srv/t. Clear this field to use the app data folder instead. ${B}`],
  ])("%s", (_case, patch, text) => expect(folderHelpText(field(patch))).toBe(text));
});

it.each([
  ["", "zel, a photo of zel"],
  ["  red\tjacket ,  beach ;. ", "zel, a photo of zel, red jacket , beach"],
  [" ,.; ", "zel, a photo of zel"],
])("the caption sent for %j", (caption, sent) => expect(trainingCaption("zel", caption)).toBe(sent));

it.each([
  [3, "local", "3/100 photos, need at least 4"],
  [4, "local", "4/100 photos"],
  [2, "cloud", "2/30 photos added, need at least 4"],
] as const)("%s photos on the %s lane", (count, backend, text) => expect(photoCountText(count, backend)).toBe(text));
