import { afterEach, describe, expect, it } from "vitest";
import {
  isGemmaModel,
  markNoThinking,
  normalizeModelFamilyName,
  reportedVision,
  resetNoThinkingMarks,
  supportsThinking,
  supportsTools,
  supportsVision,
  toolCallFormat,
  visionByName,
} from ".";

afterEach(() => resetNoThinkingMarks());

describe("model capability rules", () => {
  it.each([
    // id, reduced name, tools, thinking, vision
    ["qwen3-coder:30b-a3b-q4_K_M", "qwen3-coder", true, true, false],
    ["org/Llama-3.2-3B-Instruct-GGUF:Q4_K_M", "llama3.2-3b", true, false, false],
    ["phi4-mini-reasoning", "phi4-mini-reasoning", true, true, false],
    ["phi-4", "phi4", true, false, false],
    ["gemma-3-12b-it", "gemma3-12b", true, true, true],
    ["hf.co/bartowski/Qwen2.5-7B-Instruct-abliterated-GGUF:Q8_0", "qwen2.5-7b", true, false, false],
    ["lmstudio::mistral-small3.1-24b.Q5_K_M", "mistral-small3.1-24b", true, false, true],
    ["openai:lab-box::gpt-oss-20b-MXFP4", "gpt-oss-20b", true, true, true],
    ["llava:13b", "llava", false, false, true],
    ["deepseek-r1:14b-qwen-distill-q4_K_M", "deepseek-r1", false, true, false],
    // a family must stand as a whole word: "phi" inside "dolphin" is no family
    ["dolphin3:8b", "dolphin3", false, false, false],
    ["ollama::gemma3:4b-it-qat", "gemma3", true, true, true],
  ])("%s reduces to %s", (id, reduced, tools, thinking, vision) => {
    expect(normalizeModelFamilyName(id)).toBe(reduced);
    expect([supportsTools(id), supportsThinking(id), supportsVision(id)]).toEqual([tools, thinking, vision]);
    expect(toolCallFormat(id)).toBe(tools ? "native" : "hermes_xml");
  });

  it.each(["openai::some-unknown-model", "anthropic::claude-x", "re-durer::anything", "openai:lab-box::tiny-model"])(
    "takes every model of a fully capable provider as capable: %s",
    (id) => {
      expect([supportsTools(id), supportsThinking(id), supportsVision(id), toolCallFormat(id)]).toEqual([
        true,
        true,
        true,
        "native",
      ]);
    },
  );

  it("answers false for an empty id", () => {
    expect([supportsTools(""), supportsThinking(""), supportsVision(""), visionByName(""), isGemmaModel("")]).toEqual([
      false,
      false,
      false,
      false,
      false,
    ]);
  });

  it("tests the no-thinking mark before the family and the provider", () => {
    markNoThinking("qwen3:8b");
    markNoThinking("openai::gpt-x");
    expect(supportsThinking("qwen3:8b")).toBe(false);
    expect(supportsThinking("openai::gpt-x")).toBe(false);
    expect(supportsTools("qwen3:8b")).toBe(true);
    expect(supportsThinking("qwen3:14b")).toBe(true);
  });

  it("applies only the vision families by name, without the provider rule", () => {
    expect(visionByName("openai::gpt-x")).toBe(false);
    expect(visionByName("openai::qwen2.5-vl-7b")).toBe(true);
    expect(visionByName("minicpm-v:8b")).toBe(true);
  });

  it("reads a record's vision flag only when it is a boolean", () => {
    expect(reportedVision({ supportsVision: false })).toBe(false);
    expect(reportedVision({ supportsVision: true })).toBe(true);
    expect(reportedVision({ supportsVision: "yes" })).toBeUndefined();
    expect(reportedVision(undefined)).toBeUndefined();
  });

  it.each([
    ["gemma-4-27b-it", true],
    ["gemma2:9b", false],
    ["ollama::gemma3:1b", true],
  ])("knows the Gemma 3 and 4 families: %s", (id, gemma) => {
    expect(isGemmaModel(id)).toBe(gemma);
  });
});
