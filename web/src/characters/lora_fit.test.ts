// The LoRA check before a run: what is used, what is gone from ComfyUI's
// folder, what belongs to another model family, and the note that says so.
import { describe, expect, it } from "vitest";
import { loraFamilyLookup, loraFitCheck, type LoraFamily } from "./lora_fit";

const FAMILIES = new Map<string, LoraFamily>([
  ["pixel-art-xl.safetensors", { family: "sdxl", familyLabel: "SDXL", catalogName: "Pixel Art XL" }],
  ["turbo_8step.safetensors", { family: "minimaxh3", familyLabel: "MiniMax H3", catalogName: "MiniMax H3 Turbo" }],
]);
const l = (name: string, strength = 0.8) => ({ name, strength });
const names = (list: { name: string }[]) => list.map((x) => x.name);

describe("loraFitCheck", () => {
  it.each<[string, string[], string[] | null, string, string[], string]>([
    ["a plain LoRA fits any model", ["mine.safetensors"], ["mine.safetensors"], "flux", ["mine.safetensors"], ""],
    ["a catalogue LoRA on its family", ["pixel-art-xl.safetensors"], null, "sdxl", ["pixel-art-xl.safetensors"], ""],
    ["a catalogue LoRA on an unknown type", ["pixel-art-xl.safetensors"], null, "unknown", ["pixel-art-xl.safetensors"], ""],
    ["a catalogue LoRA on another family", ["sub/pixel-art-xl.safetensors"], null, "flux", [], "Skipping LoRA SDXL only: Pixel Art XL"],
    ["a character on Z-Image", ["char_anna_zimage.safetensors"], null, "zimage", ["char_anna_zimage.safetensors"], ""],
    ["a character on an unknown type", ["char_anna_zimage.safetensors"], null, "unknown", [], "Skipping LoRA Z-Image characters only: char_anna_zimage"],
    [
      "every reason at once, in order",
      ["gone_a.safetensors", "chars\\char_bo_zimage.safetensors", "turbo_8step.safetensors", "gone_b", "pixel-art-xl.safetensors", "keep.safetensors"],
      ["chars\\char_bo_zimage.safetensors", "turbo_8step.safetensors", "pixel-art-xl.safetensors", "keep.safetensors"],
      "flux",
      ["keep.safetensors"],
      "Skipping LoRA no longer in models/loras: gone_a, gone_b; Z-Image characters only: char_bo_zimage; MiniMax H3 only: MiniMax H3 Turbo; SDXL only: Pixel Art XL",
    ],
    ["an unreadable folder list misses nothing", ["x.safetensors"], null, "sdxl", ["x.safetensors"], ""],
  ])("%s", (_, selected, listed, type, used, note) => {
    const fit = loraFitCheck(selected.map((n) => l(n)), listed, type, FAMILIES);
    expect(names(fit.use)).toEqual(used);
    expect(fit.note).toBe(note);
  });

  it("keeps the strengths and sorts the skipped ones", () => {
    const fit = loraFitCheck([l("gone.safetensors", 0.4), l("pixel-art-xl.safetensors", 1.2)], [], "sdxl", FAMILIES);
    expect(fit.missing).toEqual([l("gone.safetensors", 0.4), l("pixel-art-xl.safetensors", 1.2)]);
    expect(fit.otherModel).toEqual([]);
  });

  it("reads the families from the Create catalogue by lower-case file name", () => {
    const entry = loraFamilyLookup().get("pixel-art-xl.safetensors");
    expect(entry).toMatchObject({ family: "sdxl", catalogName: "Pixel Art XL · SDXL LoRA" });
  });
});
