// The fixed providers' defaults and the 25 presets offered when the user sets
// a backend up.
import { SITE_BASE_URL } from "../site/site_config";
import { ENGINE_NAME, type ProviderConfig, type ProviderPreset, type ProvidersRecord } from "./provider_types";

export const ENGINE_BASE_URL = "http://127.0.0.1:8127/v1";
export const OLLAMA_DEFAULT_BASE_URL = "http://localhost:11434";
export const ANTHROPIC_BASE_URL = "https://api.anthropic.com";
export const CLOUD_INFERENCE_BASE_URL = SITE_BASE_URL + "/api/inference/v1";

export function defaultProviders(): ProvidersRecord {
  const record = (config: ProviderConfig): ProviderConfig => config;
  return {
    ollama: record({ id: "ollama", name: "Ollama", enabled: false, baseUrl: OLLAMA_DEFAULT_BASE_URL, apiKey: "", isLocal: true }),
    openai: record({
      id: "openai",
      name: ENGINE_NAME,
      enabled: true,
      baseUrl: ENGINE_BASE_URL,
      apiKey: "",
      isLocal: true,
      managed: true,
    }),
    anthropic: record({ id: "anthropic", name: "Anthropic", enabled: false, baseUrl: ANTHROPIC_BASE_URL, apiKey: "", isLocal: false }),
    "re-durer": record({
      id: "re-durer",
      name: "Velto Cloud",
      enabled: false,
      baseUrl: CLOUD_INFERENCE_BASE_URL,
      apiKey: "",
      isLocal: false,
    }),
  };
}

const local = (id: string, name: string, baseUrl: string, providerId: ProviderPreset["providerId"] = "openai"): ProviderPreset => ({
  id,
  name,
  providerId,
  baseUrl,
  isLocal: true,
});
const cloud = (id: string, name: string, baseUrl: string, placeholder: string, providerId: ProviderPreset["providerId"] = "openai"): ProviderPreset => ({
  id,
  name,
  providerId,
  baseUrl,
  isLocal: false,
  placeholder,
});

export const PROVIDER_PRESETS: readonly ProviderPreset[] = Object.freeze([
  { ...local("builtin", ENGINE_NAME, ENGINE_BASE_URL), managed: true },
  local("ollama", "Ollama", OLLAMA_DEFAULT_BASE_URL, "ollama"),
  local("lmstudio", "LM Studio", "http://localhost:1234/v1"),
  local("vllm", "vLLM", "http://localhost:8000/v1"),
  local("llamacpp", "llama.cpp", "http://localhost:8080/v1"),
  local("litellm", "LiteLLM", "http://localhost:4000/v1"),
  local("koboldcpp", "KoboldCpp", "http://localhost:5001/v1"),
  local("oobabooga", "text-generation-webui", "http://localhost:5000/v1"),
  local("localai", "LocalAI", "http://localhost:8080/v1"),
  local("jan", "Jan", "http://localhost:1337/v1"),
  local("tabbyapi", "TabbyAPI", "http://localhost:5000/v1"),
  local("gpt4all", "GPT4All", "http://localhost:4891/v1"),
  local("aphrodite", "Aphrodite", "http://localhost:2242/v1"),
  local("sglang", "SGLang", "http://localhost:30000/v1"),
  local("tgi", "TGI (HuggingFace)", "http://localhost:8080/v1"),
  cloud("openrouter", "OpenRouter", "https://openrouter.ai/api/v1", "sk-or-v1-…"),
  cloud("groq", "Groq", "https://api.groq.com/openai/v1", "gsk_…"),
  cloud("together", "Together", "https://api.together.xyz/v1", "tgp_v1_…"),
  cloud("deepseek", "DeepSeek", "https://api.deepseek.com/v1", "sk-…"),
  cloud("mistral", "Mistral", "https://api.mistral.ai/v1", "32 letters and digits"),
  cloud("openai", "OpenAI", "https://api.openai.com/v1", "sk-proj-…"),
  cloud("gemini", "Google Gemini", "https://generativelanguage.googleapis.com/v1beta/openai", "AIza…"),
  cloud("xai", "xAI Grok", "https://api.x.ai/v1", "xai-…"),
  { id: "custom-openai", name: "Custom (OpenAI-compat)", providerId: "openai", baseUrl: "", isLocal: false },
  cloud("anthropic", "Anthropic", ANTHROPIC_BASE_URL, "sk-ant-…", "anthropic"),
] satisfies ProviderPreset[]);
