import { describe, expect, it } from "vitest";
import {
  defaultEnhancerChoice,
  encoderChoices,
  encoderFileFor,
  enhancerChoiceLabel,
  enhancerChoices,
  enhancerFileFor,
  enhancerSource,
  readEnhancerAnswer,
} from "./enhancer";

const PROMPT = "a cat on a roof";

describe("reading the enhancer's answer", () => {
  it.each([
    ["thinking closed, then a new prompt", "<think>plan</think>\nA tabby cat on a red tin roof at dusk<|im_end|>", { kind: "improved", prompt: "A tabby cat on a red tin roof at dusk" }],
    ["the model starts inside its reasoning", "plan it\n</think>\n\nA cat\non a roof, golden light", { kind: "improved", prompt: "A cat on a roof, golden light" }],
    ["ends inside its thinking", "<think>still thinking about it", { kind: "failed" }],
    ["no tags at all reads as unclosed reasoning", "A tabby cat", { kind: "failed" }],
    ["a fenced JSON answer", '</think>```json\n{"rewritten_prompt": "A cat, cinematic"}\n```<|endoftext|>', { kind: "improved", prompt: "A cat, cinematic" }],
    ["JSON without the field", '</think>{"prompt": "x"}', { kind: "failed" }],
    ["a refusal", "</think>I'm sorry, I can't help with that.", { kind: "failed" }],
    ["sorry as an opening", "</think>Sorry. No.", { kind: "failed" }],
    ["as an AI", "</think>As an AI model I cannot", { kind: "failed" }],
    ["the same prompt", `<thinking>x</thinking>  ${PROMPT} `, { kind: "unchanged" }],
    ["empty after the reasoning", "<think>x</think>   ", { kind: "failed" }],
  ])("%s", (_case, answer, expected) => expect(readEnhancerAnswer(answer, `${PROMPT} `)).toEqual(expected));
});

describe("enhancer choices", () => {
  const official = "qwen_image_2.1_pe_t2i_int8.safetensors";
  const unfiltered = "qwen_image_2.1_pe_t2i_heretic_int8.safetensors";
  const editOnly = "Qwen-Image-2.1-PE-i2i-abliterated.safetensors";

  it.each([
    { files: [unfiltered, official], mode: "t2i", offered: ["official", "unfiltered", "chat"], chosen: "official" },
    { files: [unfiltered], mode: "t2i", offered: ["unfiltered", "chat"], chosen: "unfiltered" },
    { files: [], mode: "t2i", offered: ["chat"], chosen: "chat" },
    { files: [official, editOnly], mode: "i2i", offered: ["unfiltered"], chosen: "unfiltered" },
  ] as const)("$mode with $files", ({ files, mode, offered, chosen }) => {
    expect(enhancerChoices(files, mode)).toEqual(offered);
    expect(defaultEnhancerChoice(files, mode)).toBe(chosen);
  });

  it("the asked edition when installed, else the first; chat on a new picture uses no file", () => {
    expect(enhancerFileFor("unfiltered", [official], "t2i")).toBe(official);
    expect(enhancerFileFor("unfiltered", [official, unfiltered], "t2i")).toBe(unfiltered);
    expect(enhancerFileFor("chat", [official], "t2i")).toBeNull();
    expect(enhancerFileFor("chat", [editOnly], "i2i")).toBe(editOnly);
    expect([enhancerChoiceLabel("official"), enhancerChoiceLabel("unfiltered"), enhancerChoiceLabel("chat"), enhancerChoiceLabel("chat", "Llama 3.1 8B")]).toEqual([
      "Qwen enhancer",
      "Qwen enhancer, No Filter",
      "Chat model",
      "Llama 3.1 8B",
    ]);
  });

  it("text encoder editions are offered only with both installed", () => {
    const plain = "qwen3vl_8b_int8_convrot.safetensors";
    const heretic = "qwen3vl_8b_heretic_int8_convrot.safetensors";
    expect(encoderChoices([plain])).toEqual([]);
    expect(encoderChoices([heretic, plain])).toEqual(["auto", "official", "unfiltered"]);
    expect(encoderFileFor("auto", [heretic, plain])).toBe(heretic);
    expect(encoderFileFor("official", [heretic, plain])).toBe(plain);
  });

  it("on a Mac the MLX model decides", () => {
    expect([enhancerSource("macos", "mlx-qwen"), enhancerSource("macos", ""), enhancerSource("linux", "")]).toEqual(["mlx", null, "comfyui"]);
  });
});
