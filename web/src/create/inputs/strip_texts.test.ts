import { describe, expect, it } from "vitest";
import { listCostLine, listLine, runLines } from "./list_texts";
import { referenceLimit, stripText, type ReferenceFacts } from "./reference_rules";

const facts = (f: Partial<ReferenceFacts>): ReferenceFacts => ({
  modelLimit: 9,
  macRoom: null,
  macMemoryGb: 0,
  cloud: false,
  intent: "edit",
  count: 0,
  qwenEditGpuGb: null,
  ...f,
});

describe("reference strip texts", () => {
  it.each<[string, Partial<ReferenceFacts>, string]>([
    ["cloud, none yet", { cloud: true, modelLimit: 3 }, "Add up to 4 photos of your character."],
    ["cloud Edit with two", { cloud: true, modelLimit: 3, count: 2 }, "Add up to 4 photos of your character. Name them in the prompt as image 2, image 3."],
    ["local, none yet", { modelLimit: 2 }, "Add up to 2 more images, for example a person or an outfit to bring into this one."],
    ["local, one allowed", { modelLimit: 1 }, "Add up to one more image, for example a person or an outfit to bring into this one."],
    ["one added", { count: 1 }, "Name them in the prompt as image 2."],
    [
      "four added",
      { count: 4 },
      'Name them in the prompt as image 2 to image 5. With this many images, say what each one brings, for example "the scarf from image 3".',
    ],
    ["Qwen edit past the card, high limit", { count: 3, qwenEditGpuGb: 12 }, "Name them in the prompt as image 2 to image 4. With this many images the edit comes out smaller, so it fits in memory."],
    [
      "Qwen edit past the card, limit 2",
      { modelLimit: 2, count: 2, qwenEditGpuGb: 12 },
      'Name them in the prompt as image 2, image 3. With 12 GB of graphics memory, Qwen-Image-Edit takes the source and one more image. More stops ComfyUI with "aimdo memory compile error". Remove one image from the strip, or edit with Qwen-Image 2.1, which makes the images smaller to fit the card.',
    ],
    ["Qwen edit within a 24 GB card", { modelLimit: 2, count: 2, qwenEditGpuGb: 24 }, "Name them in the prompt as image 2, image 3."],
    [
      "a Mac with no room",
      { macRoom: 0, macMemoryGb: 16, count: 2 },
      "With 16 GB of memory this Mac edits the picture on its own at this size, without further images. The images here stay and are not sent.",
    ],
    [
      "a Mac with room for one, none added",
      { macRoom: 1, macMemoryGb: 32 },
      "Add up to one more image, for example a person or an outfit to bring into this one. That is what the memory of this Mac takes at this size.",
    ],
    [
      "a Mac past its room",
      { macRoom: 2, macMemoryGb: 32, count: 3 },
      "Name them in the prompt as image 2, image 3. With 32 GB of memory this Mac takes 2 more images at this size. The ones marked not sent stay here and are left out of the edit.",
    ],
  ])("%s", (_case, f, text) => {
    expect(stripText(facts(f))).toBe(text);
  });

  it("the Mac's memory lowers the model's limit, never raises it", () => {
    expect(referenceLimit({ modelLimit: 2, macRoom: 5 })).toBe(2);
    expect(referenceLimit({ modelLimit: 9, macRoom: 3 })).toBe(3);
  });
});

describe("list strip texts", () => {
  it.each<[number, number, string]>([
    [3, 1, "3 images. Each one gets the same run, one after the other."],
    [3, 2, "3 images. Each one gets the same run, 2 results each, one after the other."],
    [50, 1, "50 images. Each one gets the same run, one after the other. That is the most one list takes."],
  ])("%i images, %i per run", (count, perRun, text) => expect(listLine(count, perRun)).toBe(text));

  it.each<[number | null, number, number | null, string | null]>([
    [null, 4, 100, null],
    [1500, 4, 10_000, "1,500 credits per image, 6,000 credits for all 4."],
    [1500, 4, 3_100, "1,500 credits per image, 6,000 credits for all 4. Your Velta-Cores cover 2 of them. The rest will not run and is not charged."],
    [1500, 4, -5, "1,500 credits per image, 6,000 credits for all 4. Your Velta-Cores cover 0 of them. The rest will not run and is not charged."],
  ])("cost %s for %i with %s credits", (cost, count, credits, text) => expect(listCostLine(cost, count, credits)).toBe(text));

  it("says where a running list is", () => {
    expect(runLines({ index: 2, statuses: ["done", "failed", "running", "waiting"], names: ["a", "b", "c", "d"], thumbs: [] })).toEqual({
      position: "Image 3 of 4",
      name: "c",
      counts: "1 done, 1 failed. Cancel stops the rest.",
    });
  });
});
