import { describe, expect, it } from "vitest";
import { resolveCharacterArgs } from "./character_args";

const loras = async () => ["style/film_grain.safetensors", "char_mira_zimage.safetensors", "char_old-tom_zimage.safetensors"];

describe("resolveCharacterArgs", () => {
  it("leaves a call without a character alone", async () => {
    const args = { prompt: "a cat", lora: "x" };
    expect(await resolveCharacterArgs(args, loras)).toBe(args);
  });

  it.each([
    ["the trigger word", "Mira"],
    ["the file name", "char_mira_zimage.safetensors"],
    ["the local id", "local:char_mira_zimage.safetensors"],
  ])("finds a character by %s and puts its LoRA, trigger word and family in", async (_, character) => {
    expect(await resolveCharacterArgs({ prompt: "walking in the rain", character, lora: "film_grain", loraStrength: 0.5 }, loras)).toEqual({
      prompt: "mira, walking in the rain",
      lora: ["char_mira_zimage.safetensors", "film_grain"],
      loraStrength: [1, 0.5],
      model: "zimage",
    });
  });

  it("keeps a named model and a prompt that already carries the trigger word", async () => {
    expect(await resolveCharacterArgs({ prompt: "old-tom at the harbour", character: "old-tom", model: "z_image_turbo" }, loras)).toEqual({
      prompt: "old-tom at the harbour",
      lora: ["char_old-tom_zimage.safetensors"],
      model: "z_image_turbo",
    });
  });

  it.each([
    ["an unknown name", loras, 'Error: No saved character matches "Zed". Saved characters: mira, old-tom.'],
    ["a ComfyUI that lists none", async () => ["style/film_grain.safetensors"], 'Error: No saved character matches "Zed", and ComfyUI lists no character LoRAs.'],
    ["a ComfyUI that does not answer", () => Promise.reject(new Error("down")), 'Error: No saved character matches "Zed", and ComfyUI lists no character LoRAs.'],
  ])("refuses %s", async (_, list, text) => {
    expect(await resolveCharacterArgs({ prompt: "x", character: "Zed" }, list)).toBe(text);
  });
});
