import { describe, expect, it } from "vitest";
import {
  BELOW_7B_WARNING,
  below7BWarning,
  foldSameFileRows,
  foldedNote,
  groupModelsForPicker,
  hfAddressToOllamaName,
  isAtLeast7B,
  isBundleBelow7B,
  isNotPullable,
  isNotPullableError,
  markNotPullable,
  parameterCount,
  sameModelFile,
  rowNameMatchesFile,
  type ModelRecord,
} from "./index";

const row = (patch: Partial<ModelRecord>): ModelRecord => ({ name: "x", model: "x", size: 0, type: "text", ...patch });

describe("parameter count and the 7B floor", () => {
  it.each([
    [{ details: { parameter_size: "8.0B" } }, 8],
    [{ details: { parameter_size: "270M" } }, 0.27],
    [{ name: "qwen3:8b", model: "qwen3:8b" }, 8],
    [{ name: "openai::Llama-3.1-70B-Instruct-Q4_K_M", model: "Llama-3.1-70B-Instruct-Q4_K_M" }, 70],
    [{ name: "gemma3:1.5b", model: "gemma3:1.5b" }, 1.5],
    // Ollama's own figure wins over the name.
    [{ name: "mislabelled-70b", model: "mislabelled-70b", details: { parameter_size: "3B" } }, 3],
    [{ name: "tiny-chat", model: "tiny-chat" }, null],
    [{ name: "model-bf16", model: "model-bf16" }, null],
  ])("%j → %s", (patch, count) => {
    const value = parameterCount(row(patch));
    if (count === null) expect(value).toBeNull();
    else expect(value).toBeCloseTo(count, 5);
  });

  it("applies the floor to text models only and warns below it", () => {
    expect(isAtLeast7B(row({ model: "qwen3:8b" }))).toBe(true);
    expect(isAtLeast7B(row({ model: "qwen3:4b" }))).toBe(false);
    expect(isAtLeast7B(row({ model: "sdxl-8b", type: "image" }))).toBe(false);
    expect(isAtLeast7B(row({ model: "unknown-size" }))).toBe(false);
    expect(below7BWarning(row({ model: "qwen3:4b" }))).toBe(BELOW_7B_WARNING);
    expect(below7BWarning(row({ model: "unknown-size" }))).toBeNull();
    expect(isBundleBelow7B("4B")).toBe(true);
    expect(isBundleBelow7B("270M")).toBe(true);
    expect(isBundleBelow7B("8B")).toBe(false);
  });
});

describe("same-file rule", () => {
  it.each([
    ["Qwen3-8B-Q4_K_M.gguf", "qwen3-8b-q4_k_m", true],
    ["model-00001-of-00003.gguf", "model.gguf", true],
    // Same stem and tag, only the variant suffix differs.
    ["Mistral-Nemo-Instruct-Q5_K_M.gguf", "mistral-nemo-q5_k_m", true],
    // Same stem, different quantisation: different files.
    ["Mistral-Nemo-Q5_K_M.gguf", "mistral-nemo-q8_0", false],
    ["gemma-3-12b-it-UD-IQ2_XXS.gguf", "gemma-3-12b-ud-iq2_xxs", true],
    // Stems shorter than five characters only match by base.
    ["phi-q4_0.gguf", "phi-chat-q4_0", false],
    ["llama-3-8b.gguf", "qwen-3-8b.gguf", false],
  ])("%s ~ %s → %s", (a, b, same) => {
    expect(sameModelFile(a, b)).toBe(same);
  });

  it("matches a server row that names the file after a path separator", () => {
    expect(rowNameMatchesFile("lmstudio-community/Qwen3-8B-GGUF/Qwen3-8B-Q4_K_M", "Qwen3-8B-Q4_K_M.gguf")).toBe(true);
    expect(rowNameMatchesFile("C:\\models\\tiny-chat", "tiny-chat.gguf")).toBe(true);
    expect(rowNameMatchesFile("other/tiny-chat-two", "tiny-chat.gguf")).toBe(false);
  });

  it("folds engine rows another server lists from the same file", () => {
    const engine = [
      row({ name: "openai::qwen3-8b-q4_k_m", model: "qwen3-8b-q4_k_m", path: "/m/qwen3-8b-q4_k_m.gguf", provider: "openai" }),
      row({ name: "openai::mistral-nemo", model: "mistral-nemo", path: "/m/mistral-nemo.gguf", provider: "openai" }),
      row({ name: "openai::gemma-3-12b", model: "gemma-3-12b", path: "/m/gemma-3-12b.gguf", provider: "openai" }),
    ];
    const others = [
      // Same path.
      row({ name: "openai:lms::x", model: "x", path: "/m/qwen3-8b-q4_k_m.gguf", providerName: "LM Studio" }),
      // Same stem, in LM Studio's folder.
      row({ name: "openai:lms::y", model: "mistral-nemo-instruct", path: "/home/u/.lmstudio/models/a/mistral-nemo-instruct.gguf", providerName: "LM Studio" }),
      // Same stem without tags but elsewhere: folded only because the stem occurs once.
      row({ name: "gemma-3-12b-it", model: "gemma-3-12b-it", providerName: "Ollama" }),
    ];
    const { kept, folded } = foldSameFileRows(engine, others);
    expect(kept).toEqual([]);
    expect(folded.map((entry) => entry.servedBy.name)).toEqual(["openai:lms::x", "openai:lms::y", "gemma-3-12b-it"]);

    // Another quantisation of the same model is another file.
    const other = foldSameFileRows([engine[0]], [row({ name: "qwen3:8b-q8_0", model: "qwen3-8b-q8_0", providerName: "Ollama" })]);
    expect(other.kept).toHaveLength(1);
    expect(foldedNote(1, "Velto Engine", "Ollama")).toBe("1 Velto Engine model is listed once, under Ollama, because they are the same file.");
    expect(foldedNote(2, "Velto Engine", "LM Studio")).toBe("2 Velto Engine models are listed once, under LM Studio, because they are the same file.");
  });
});

describe("Hugging Face file addresses as Ollama names", () => {
  it.each([
    ["https://huggingface.co/bartowski/Qwen3-8B-GGUF/resolve/main/Qwen3-8B-Q4_K_M.gguf", "hf.co/bartowski/Qwen3-8B-GGUF:Q4_K_M"],
    ["https://hf.co/unsloth/gemma-3-GGUF/blob/main/gemma-3-12b-it-UD-Q4_K_XL.gguf", "hf.co/unsloth/gemma-3-GGUF:Q4_K_XL"],
    ["https://huggingface.co/u/r/resolve/main/sub/model-iq2_xxs-00001-of-00002.gguf", "hf.co/u/r:IQ2_XXS"],
    ["https://huggingface.co/u/r/raw/abc123/model.Q8_0.gguf", "hf.co/u/r:Q8_0"],
    ["https://huggingface.co/u/r/resolve/main/model-bf16.gguf", "hf.co/u/r:BF16"],
    ["https://huggingface.co/u/r/resolve/main/plain-model.gguf", "hf.co/u/r:plain-model.gguf"],
    // A split file without a tag names no single file.
    ["https://huggingface.co/u/r/resolve/main/big-00001-of-00004.gguf", "hf.co/u/r"],
    ["https://huggingface.co/u/r/resolve/main/config.json", "hf.co/u/r"],
    ["https://huggingface.co/u/r", null],
    ["https://huggingface.co/u/r/tree/main/x.gguf", null],
    ["http://huggingface.co/u/r/resolve/main/x.gguf", null],
    ["https://example.com/u/r/resolve/main/x.gguf", null],
    ["not an address", null],
  ])("%s → %s", (address, name) => {
    expect(hfAddressToOllamaName(address)).toBe(name);
  });

  it("marks repositories Ollama cannot pull this way", () => {
    for (const text of ["sharded GGUF is not supported", "split files", "HTTP 5245", "not gguf", "model is not compatible", "the repository is not a GGUF repo"]) {
      expect(isNotPullableError(text)).toBe(true);
    }
    expect(isNotPullableError("connection refused")).toBe(false);
    markNotPullable("hf.co/u/split-repo:Q4_K_M");
    expect(isNotPullable("hf.co/u/split-repo:Q8_0")).toBe(true);
    expect(isNotPullable("hf.co/u/other:Q8_0")).toBe(false);
  });
});

describe("picker groups", () => {
  it("puts engine rows first, then providers in order of appearance, unnamed under Other", () => {
    const groups = groupModelsForPicker([
      row({ name: "qwen3:8b", providerName: "Ollama" }),
      row({ name: "anthropic::c", providerName: "Anthropic" }),
      row({ name: "openai::tiny", provider: "openai", path: "/m/tiny.gguf", providerName: "Velto Engine" }),
      row({ name: "flux.safetensors", providerName: "" }),
      row({ name: "llama3:8b", providerName: "Ollama" }),
    ]);
    expect(groups.map((group) => [group.name, group.models.map((model) => model.name)])).toEqual([
      ["Velto Engine", ["openai::tiny"]],
      ["Ollama", ["qwen3:8b", "llama3:8b"]],
      ["Anthropic", ["anthropic::c"]],
      ["Other", ["flux.safetensors"]],
    ]);
  });
});
