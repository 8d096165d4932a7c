// The model families known to call tools, to think before answering and to
// read images. Keeping these lists current is a matter of data: the rules
// that read them live in capabilities.ts.

export const TOOL_FAMILIES: readonly string[] = [
  "hermes3",
  "hermes-3",
  "hermes",
  "qwen3.8",
  "qwen3.6",
  "qwen3-coder-next",
  "qwen3-coder",
  "qwen3",
  "qwen2.5",
  "llama3.1",
  "llama3.2",
  "llama3.3",
  "llama4",
  "mistral",
  "mistral-nemo",
  "mistral-small",
  "mistral-large",
  "ministral",
  "command-r",
  "phi-4",
  "phi4",
  "deepseek-v2.5",
  "deepseek-v3",
  "glm4",
  "glm-4",
  "gemma3",
  "gemma4",
  "granite",
  "nemotron",
];

export const THINKING_FAMILIES: readonly string[] = [
  "qwq",
  "deepseek-r1",
  "qwen3.8",
  "qwen3.6",
  "qwen3",
  "qwen3.5",
  "qwen3-coder",
  "gemma3",
  "gemma4",
  "gpt-oss",
  "magistral",
  "deepseek-v3.1",
  "deepseek-v3.2",
  "exaone-deep",
  "phi4-reasoning",
  "phi4-mini-reasoning",
  "glm4.5",
  "glm4.6",
  "glm4.7",
  "kimi-k2-thinking",
  "minimax-m2",
];

export const VISION_FAMILIES: readonly string[] = [
  "gemma3",
  "gemma4",
  "llava",
  "bakllava",
  "llama3.2-vision",
  "llama4",
  "qwen2.5-vl",
  "qwen3-vl",
  "qwen-vl",
  "qwen3.8",
  "qwen3.6",
  "minicpm-v",
  "moondream",
  "pixtral",
  "mistral-small3.1",
  "mistral-small3.2",
  "granite3.2-vision",
  "internvl",
  "internvl2",
  "internvl3",
  "glm4v",
];

export const GEMMA_FAMILIES: readonly string[] = ["gemma3", "gemma4"];

/** Providers whose every model is taken to use tools, think and see. */
export const FULLY_CAPABLE_PROVIDERS: ReadonlySet<string> = new Set(["openai", "anthropic", "re-durer"]);
