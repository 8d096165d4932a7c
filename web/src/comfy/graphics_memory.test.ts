// The graphics-memory figure: the larger known probe, rounded, or nothing.
import { describe, expect, it } from "vitest";
import { readGraphicsMemoryGb } from "./graphics_memory";

const probes = (card: number | null | Error, comfy: number | null | Error) => ({
  cardGb: () => (card instanceof Error ? Promise.reject(card) : Promise.resolve(card)),
  comfyGb: () => (comfy instanceof Error ? Promise.reject(comfy) : Promise.resolve(comfy)),
});

describe("readGraphicsMemoryGb", () => {
  it.each([
    ["card larger", 23.6, 8, 24],
    ["ComfyUI larger", 0, 8, 8],
    ["ComfyUI unknown", 11.5, null, 12],
    ["both unknown", 0, null, null],
    ["a failing probe counts as unknown", new Error("no shell"), 16, 16],
  ] as const)("%s", async (_name, card, comfy, expected) => {
    expect(await readGraphicsMemoryGb(probes(card, comfy))).toBe(expected);
  });
});
