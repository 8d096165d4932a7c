// The local servers the engine step points to without installing them.
export interface OtherBackend {
  name: string;
  description: string;
  url: string;
}

export const OTHER_BACKENDS: readonly OtherBackend[] = [
  { name: "Jan", description: "Open-source desktop app. Simple UI, offline-first.", url: "https://jan.ai" },
  { name: "GPT4All", description: "Desktop app by Nomic. CPU-friendly, no GPU needed.", url: "https://www.nomic.ai/gpt4all" },
  { name: "KoboldCpp", description: "Single executable. GGUF models, GPU + CPU hybrid.", url: "https://github.com/LostRuins/koboldcpp" },
  { name: "llama.cpp", description: "Minimal C++ inference. Low-level, maximum control.", url: "https://github.com/ggml-org/llama.cpp" },
  { name: "vLLM", description: "High-throughput serving. Best for multi-GPU setups.", url: "https://docs.vllm.ai" },
  { name: "LocalAI", description: "Drop-in OpenAI replacement. Supports text, image, audio.", url: "https://localai.io" },
  { name: "text-generation-webui", description: "Feature-rich web UI. Extensive model format support.", url: "https://github.com/oobabooga/text-generation-webui" },
  { name: "TabbyAPI", description: "ExLlamaV2-based. Fast inference with EXL2 quants.", url: "https://github.com/theroyallab/tabbyAPI" },
  { name: "Aphrodite", description: "vLLM fork with extras. SillyTavern compatible.", url: "https://github.com/aphrodite-engine/aphrodite-engine" },
  { name: "SGLang", description: "Structured generation. Optimized for complex prompts.", url: "https://github.com/sgl-project/sglang" },
];

// Shown elsewhere, never as links here.
export const INSTALLABLE_BACKENDS: readonly OtherBackend[] = [
  { name: "Ollama", description: "Easiest setup. CLI + API. Huge model library.", url: "https://ollama.com" },
  { name: "LM Studio", description: "GUI app with built-in chat. One-click model download.", url: "https://lmstudio.ai" },
];
